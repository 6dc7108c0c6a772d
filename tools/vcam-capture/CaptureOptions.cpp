/*
 * Turns the command line into a CaptureOptions and holds the help text. The parser walks the
 * arguments through one vclink::CommandLine, which hands out values and collects the error, while
 * each accepted value is written straight into the caller's struct, so an option not given keeps
 * the default it had there. When parsing fails the struct may already hold the values read before
 * the error, so the return value has to be checked before the options are used.
 */
#include "CaptureOptions.h"

#include <cstdio>
#include <limits>

#include "vcam-link/CommandLine.h"

namespace {

// The outputs are written only when the whole text is accepted, so a rejected size leaves the
// earlier width and height in place.
bool parseSize(const std::string& text, uint32_t* width, uint32_t* height) {
  unsigned w = 0;
  unsigned h = 0;
  char tail = 0;
  // The trailing %c catches leftovers: "1280x720" converts two fields and passes, "1280x720p"
  // converts three and "1280" only one, so both fail. The bound of 16384 a side also keeps the
  // products of strides and rows computed later from the requested size small.
  if (std::sscanf(text.c_str(), "%ux%u%c", &w, &h, &tail) != 2 || w == 0 || h == 0 || w > 16384 || h > 16384) {
    return false;
  }
  *width = w;
  *height = h;
  return true;
}

}  // namespace

std::string CaptureOptions::usage(const char* program) {
  return std::string("usage: ") + program +
         " [options]\n"
         "Opens the virtual camera through PipeWire as an application would and reports what it receives.\n"
         "  --target NAME     the camera's node name (default: the default camera)\n"
         "  --node-name NAME  this consumer's node name (default vcam-capture), for linking it by hand\n"
         "  --format F        YUY2, NV12, I420 or BGR (default YUY2)\n"
         "  --size WxH        picture size (default 1280x720)\n"
         "  --frames N        stop after N frames\n"
         "  --seconds T       stop after T seconds\n"
         "  --timeout T       fail when no format is agreed within T seconds (default 10; 0: wait for ever)\n"
         "  --raw FILE        write every frame to FILE, rows without padding (NV12: luma, then\n"
         "                    chroma; I420: luma, U, V); /dev/fd/N writes to an inherited descriptor\n"
         "  --png FILE        save the last frame as an RGB PNG\n"
         "Standard output, one JSON object a line:\n"
         "  {\"event\":\"format\",\"format\":F,\"width\":W,\"height\":H} once the format is agreed;\n"
         "  {\"event\":\"summary\",\"target\",\"format\",\"width\",\"height\",\"stride\",\"frames\",\"seconds\",\n"
         "   \"fps\",\"picture_frames\",\"picture_seconds\",\"picture_fps\" (the same from the first stamped frame\n"
         "   on, the phone's first picture; 0 without one),\"first_picture_ms\" (from the agreed format to the\n"
         "   first stamped frame; null without one),\"frames_before_picture\" (the camera's placeholders before\n"
         "   it),\"dropped\" (frames the camera numbered that never\n"
         "   arrived),\"short\" (buffers too small,\n"
         "   skipped),\"stamped\" (frames with a frame stamp),\"latency_p50_ms\",\"latency_p99_ms\",\n"
         "   \"latency_p50_first_quarter_ms\",\"latency_p50_last_quarter_ms\" (null without stamps),\n"
         "   \"out_of_order\",\"repeated\",\"missing\" (frame numbers skipped),\"first_frame\",\n"
         "   \"first_latency_ms\" (the first stamped frame's number and latency),\"ended\" (frames, seconds,\n"
         "   signal, timeout, unoffered or error),\"error\" (null or a text)} at the end.\n"
         "SIGINT and SIGTERM end the capture cleanly, with the summary.\n"
         "Exit status: 0 done; 2 a bad command line, no PipeWire, a format or size the camera does not offer (said\n"
         "at once, with what it offers), or no format agreed in time; 3 failure.\n";
}

bool CaptureOptions::parse(int argc, char** argv, CaptureOptions* options, bool* help, std::string* error) {
  *help = false;
  vclink::CommandLine line("vcam-capture", argc, argv);
  // A value that cannot be read leaves the field as it was; the failure is looked up on the
  // CommandLine after the loop.
  auto text = [&](const char* what, std::string* field) {
    if (const std::optional<std::string> value = line.text(what)) {
      *field = *value;
    }
  };
  while (line.next()) {
    if (line.is("--help") || line.is("-h")) {
      *help = true;
      // Help ends parsing at once: arguments after it are not looked at, *error is not touched,
      // and the caller must test *help before acting on the true result.
      return true;
    } else if (line.is("--target")) {
      text("a node name", &options->target);
    } else if (line.is("--node-name")) {
      text("a node name", &options->nodeName);
    } else if (line.is("--format")) {
      if (const std::optional<std::string> name = line.text("YUY2, NV12, I420 or BGR")) {
        // There are two ways to fail here: a missing value gives no name, and a name that
        // captureFormatFromName does not know goes to badValue with the same list of choices.
        if (const std::optional<CaptureFormat> format = captureFormatFromName(name->c_str())) {
          options->format = *format;
        } else {
          line.badValue(*name, "YUY2, NV12, I420 or BGR");
        }
      }
    } else if (line.is("--size")) {
      if (const std::optional<std::string> size = line.text("WxH")) {
        if (!parseSize(*size, &options->width, &options->height)) {
          line.badValue(*size, "WxH, each from 1 to 16384");
        }
      }
    } else if (line.is("--frames")) {
      // The lower bound is 1 because 0 frames means "no limit" in CaptureOptions. Starting above
      // zero also makes the cast to uint64_t lossless.
      if (const std::optional<long long> frames =
              line.integer(1, std::numeric_limits<long long>::max(), "a number of frames")) {
        options->frames = static_cast<uint64_t>(*frames);
      }
    } else if (line.is("--seconds")) {
      // As with frames, 0 stands for "no limit" and cannot be given, hence the small positive
      // minimum.
      if (const std::optional<double> seconds = line.number(0.001, 1e9, "a number of seconds above 0")) {
        options->seconds = *seconds;
      }
    } else if (line.is("--timeout")) {
      // Unlike --seconds, 0 is accepted here, since it switches the time-out off.
      if (const std::optional<double> seconds = line.number(0, 1e9, "a number of seconds (0: wait for ever)")) {
        options->timeout = *seconds;
      }
    } else if (line.is("--raw")) {
      text("a file", &options->rawPath);
    } else if (line.is("--png")) {
      text("a file", &options->pngPath);
    } else {
      line.unknown();
    }
  }
  // Only --node-name "" can lead here, as the default name is not empty. The check waits for an
  // otherwise good command line so that it does not replace an earlier error.
  if (!line.failed() && options->nodeName.empty()) {
    line.fail("the node name is empty", "give --node-name a name");
  }
  *error = line.error();
  return !line.failed();
}
