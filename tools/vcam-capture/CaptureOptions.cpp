#include "CaptureOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool parseNumber(const char* text, double* value) {
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !(parsed >= 0)) {
    return false;
  }
  *value = parsed;
  return true;
}

bool parseCount(const char* text, uint64_t* value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') {
    return false;
  }
  *value = parsed;
  return true;
}

bool parseSize(const char* text, uint32_t* width, uint32_t* height) {
  unsigned w = 0;
  unsigned h = 0;
  char tail = 0;
  if (std::sscanf(text, "%ux%u%c", &w, &h, &tail) != 2 || w == 0 || h == 0 || w > 16384 || h > 16384) {
    return false;
  }
  *width = w;
  *height = h;
  return true;
}

}  // namespace

const char* CaptureOptions::usage() {
  return "usage: vcam-capture [options]\n"
         "Opens the virtual camera through PipeWire as an application would and reports what it receives.\n"
         "  --target NAME     the camera's node name (default: the default camera)\n"
         "  --node-name NAME  this consumer's node name (default vcam-capture), for linking it by hand\n"
         "  --format F        YUY2, NV12 or BGR (default YUY2)\n"
         "  --size WxH        picture size (default 1280x720)\n"
         "  --frames N        stop after N frames\n"
         "  --seconds T       stop after T seconds\n"
         "  --timeout T       fail when no format is agreed within T seconds (default 10; 0: wait for ever)\n"
         "  --raw FILE        write every frame to FILE, rows without padding (NV12: luma, then chroma);\n"
         "                    /dev/fd/N writes to an inherited descriptor\n"
         "  --png FILE        save the last frame as an RGB PNG\n"
         "Standard output, one JSON object a line:\n"
         "  {\"event\":\"format\",\"format\":F,\"width\":W,\"height\":H} once the format is agreed;\n"
         "  {\"event\":\"summary\",\"target\",\"format\",\"width\",\"height\",\"stride\",\"frames\",\"seconds\",\n"
         "   \"fps\",\"dropped\" (frames the camera sent that never arrived),\"short\" (buffers too small,\n"
         "   skipped),\"stamped\" (frames with a frame stamp),\"latency_p50_ms\",\"latency_p99_ms\",\n"
         "   \"latency_p50_first_quarter_ms\",\"latency_p50_last_quarter_ms\" (null without stamps),\n"
         "   \"out_of_order\",\"repeated\",\"missing\" (frame numbers skipped),\"ended\" (frames, seconds,\n"
         "   signal, timeout or error),\"error\" (null or a text)} at the end.\n"
         "SIGINT and SIGTERM end the capture cleanly, with the summary.\n"
         "Exit status: 0 done, 1 bad command line, 2 no PipeWire or no format agreed in time, 3 failure.\n";
}

std::optional<CaptureOptions> CaptureOptions::parse(int argc, char** argv, std::string* error) {
  CaptureOptions options;
  auto fail = [&](const std::string& reason) -> std::optional<CaptureOptions> {
    if (error != nullptr) {
      *error = reason;
    }
    return std::nullopt;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      options.help = true;
      continue;
    }
    if (i + 1 >= argc) {
      return fail("missing value for " + name);
    }
    const char* value = argv[++i];
    if (name == "--target") {
      options.target = value;
    } else if (name == "--node-name") {
      options.nodeName = value;
    } else if (name == "--format") {
      const auto format = captureFormatFromName(value);
      if (!format) {
        return fail(std::string("unknown format ") + value);
      }
      options.format = *format;
    } else if (name == "--size") {
      if (!parseSize(value, &options.width, &options.height)) {
        return fail(std::string("bad size ") + value);
      }
    } else if (name == "--frames") {
      if (!parseCount(value, &options.frames)) {
        return fail(std::string("bad frame count ") + value);
      }
    } else if (name == "--seconds") {
      if (!parseNumber(value, &options.seconds)) {
        return fail(std::string("bad seconds ") + value);
      }
    } else if (name == "--timeout") {
      if (!parseNumber(value, &options.timeout)) {
        return fail(std::string("bad timeout ") + value);
      }
    } else if (name == "--raw") {
      options.rawPath = value;
    } else if (name == "--png") {
      options.pngPath = value;
    } else {
      return fail("unknown option " + name);
    }
  }
  if (options.nodeName.empty()) {
    return fail("empty node name");
  }
  return options;
}
