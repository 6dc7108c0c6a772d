// stamp-reader: reads packed raw pictures (rawvideo) from standard input or a file, reads their frame stamps
// and prints one JSON summary line with the latency figures that vcam-capture prints for the camera.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "FrameView.h"
#include "RawStampReader.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFailed = 3;

const char* usage() {
  return "usage: stamp-reader [--format YUY2|NV12|I420|BGR] [--size WxH] [--seconds T] [--input FILE]\n"
         "Reads pictures of the format and size (default YUY2 1280x720), rows without padding, back to back\n"
         "from FILE (default standard input) until it ends or T seconds have passed, and prints\n"
         "  {\"event\":\"summary\",\"format\",\"width\",\"height\",\"frames\",\"seconds\",\"fps\",\"partial_bytes\"\n"
         "   (of a last picture cut short),\"stamped\",\"latency_p50_ms\",\"latency_p99_ms\",\n"
         "   \"latency_p50_first_quarter_ms\",\"latency_p50_last_quarter_ms\",\"out_of_order\",\"repeated\",\n"
         "   \"missing\",\"ended\" (end, seconds or error),\"error\"}\n"
         "Exit status: 0 done, 1 bad command line, 3 the input could not be read.\n";
}

struct Options {
  CaptureFormat format = CaptureFormat::Yuy2;
  int width = 1280;
  int height = 720;
  double seconds = 0;
  std::string input;
};

// Returns the options, or none with `error` set for a bad command line and empty for --help;
// main() tells the two apart by that. A later option overrides an earlier one of the same name.
std::optional<Options> parse(int argc, char** argv, std::string* error) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      error->clear();
      return std::nullopt;
    }
    // Each option other than help takes a value, so a name in last place is an error, even an
    // unknown one.
    if (i + 1 >= argc) {
      *error = "missing value for " + name;
      return std::nullopt;
    }
    const char* value = argv[++i];
    if (name == "--format") {
      const auto format = captureFormatFromName(value);
      if (!format) {
        *error = std::string("unknown format ") + value;
        return std::nullopt;
      }
      options.format = *format;
    } else if (name == "--size") {
      char tail = 0;
      // The extra %c catches trailing text: "1280x720" converts 2 items, while "1280x720p"
      // converts 3 and is refused. Values written before a failure do not matter, as the options
      // are then discarded.
      if (std::sscanf(value, "%dx%d%c", &options.width, &options.height, &tail) != 2 || options.width < 1 ||
          options.height < 1 || options.width > 16384 || options.height > 16384) {
        *error = std::string("bad size ") + value;
        return std::nullopt;
      }
    } else if (name == "--seconds") {
      char* end = nullptr;
      options.seconds = std::strtod(value, &end);
      // Refuses text without a number, trailing text such as "5s", negative values, and NaN, for
      // which a plain `< 0` test would be false.
      if (end == value || *end != '\0' || !(options.seconds >= 0)) {
        *error = std::string("bad seconds ") + value;
        return std::nullopt;
      }
    } else if (name == "--input") {
      options.input = value;
    } else {
      *error = "unknown option " + name;
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const std::optional<Options> options = parse(argc, argv, &error);
  if (!options) {
    if (!error.empty()) {
      std::fprintf(stderr, "stamp-reader: %s\n", error.c_str());
    }
    // Requested help goes to standard output with status 0; after an error the same text goes to
    // standard error, which keeps standard output free for the summary.
    std::fputs(usage(), error.empty() ? stdout : stderr);
    return error.empty() ? kExitOk : kExitUsage;
  }
  int fd = STDIN_FILENO;
  if (!options->input.empty()) {
    fd = ::open(options->input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "stamp-reader: cannot open %s: %s\n", options->input.c_str(),
                   std::generic_category().message(errno).c_str());
      return kExitFailed;
    }
  }
  // A format or size the reader does not support is not refused here: run() then returns at once
  // with an error, which ends up in the summary.
  RawStampReader reader(captureFormatFfmpegNumber(options->format), options->width, options->height);
  const RawStampReader::Result result = reader.run(fd, options->seconds);
  if (fd != STDIN_FILENO) {
    ::close(fd);
  }
  // The summary is printed for a failed run too. The error is put together from three pieces, so
  // that it is either a bare null or a quoted string.
  std::printf(
      "{\"event\":\"summary\",\"format\":\"%s\",\"width\":%d,\"height\":%d,\"frames\":%llu,\"seconds\":%.3f,"
      "\"fps\":%.3f,\"partial_bytes\":%zu,%s,\"ended\":\"%s\",\"error\":%s%s%s}\n",
      captureFormatName(options->format), options->width, options->height,
      static_cast<unsigned long long>(result.frames), result.seconds, result.fps, result.partialBytes,
      result.latency.jsonFields().c_str(), rawStampEndingName(result.ending), result.error.empty() ? "null" : "\"",
      result.error.c_str(), result.error.empty() ? "" : "\"");
  std::fflush(stdout);
  // Running out of time counts as success just as the end of input does, even when no picture
  // came.
  return result.ending == RawStampReader::Ending::Error ? kExitFailed : kExitOk;
}
