// vcam-capture: a camera consumer for the virtual camera, as an application would open it through
// PipeWire. Prints a JSON line when the format is agreed and a JSON summary at the end (standard
// output), a readable summary on standard error.
#include <csignal>
#include <cstdio>
#include <string>

#include "CaptureOptions.h"
#include "CaptureSession.h"
#include "vcam-link/ToolOptions.h"

namespace {

// Exit codes a script can tell apart.
constexpr int kExitOk = 0;
// Also returned for a timeout or an unoffered format, not just when PipeWire cannot be reached.
constexpr int kExitNoCamera = 2;
constexpr int kExitFailed = 3;

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control bytes
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away ends the capture through a failed write, not through SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  CaptureOptions parsed;
  // A value means the program ends now with that status; an empty result means the options are
  // filled in.
  if (const std::optional<int> status = vclink::parseToolOptions(argc, argv, &parsed)) {
    return *status;
  }
  const CaptureOptions* options = &parsed;

  CaptureSession session(*options);
  const CaptureSession::Summary summary = session.run([](const CaptureSession::Summary& agreed) {
    std::printf("{\"event\":\"format\",\"format\":\"%s\",\"width\":%u,\"height\":%u}\n",
                captureFormatName(agreed.format), agreed.width, agreed.height);
    // Standard output is fully buffered on a pipe, so without the flush a script would not see
    // this line while the capture runs.
    std::fflush(stdout);
    std::fprintf(stderr, "vcam-capture: got %s %ux%u\n", captureFormatName(agreed.format), agreed.width, agreed.height);
  });

  // Goes into the JSON without quotes: either the word null or a number such as 41.500.
  char firstPicture[32] = "null";
  if (summary.firstPictureMs) {
    std::snprintf(firstPicture, sizeof(firstPicture), "%.3f", *summary.firstPictureMs);
  }
  const std::optional<double> p50 = summary.latency.percentile(50);
  const std::optional<double> p99 = summary.latency.percentile(99);
  // The bare %s after "short" takes whole key and value pairs from jsonFields(), so that text must
  // bring its own keys and no comma at either end. The temporary strings behind the c_str() calls
  // live until printf returns.
  std::printf(
      "{\"event\":\"summary\",\"target\":%s,\"format\":\"%s\",\"width\":%u,\"height\":%u,\"stride\":%u,"
      "\"frames\":%llu,\"seconds\":%.3f,\"fps\":%.3f,\"picture_frames\":%llu,\"picture_seconds\":%.3f,"
      "\"picture_fps\":%.3f,\"first_picture_ms\":%s,\"frames_before_picture\":%llu,\"dropped\":%llu,"
      "\"short\":%llu,%s,\"ended\":\"%s\","
      "\"error\":%s}\n",
      jsonString(options->target).c_str(), captureFormatName(summary.format), summary.width, summary.height,
      summary.stride, static_cast<unsigned long long>(summary.frames), summary.seconds, summary.fps,
      static_cast<unsigned long long>(summary.pictureFrames), summary.pictureSeconds, summary.pictureFps, firstPicture,
      static_cast<unsigned long long>(summary.framesBeforePicture), static_cast<unsigned long long>(summary.dropped),
      static_cast<unsigned long long>(summary.shortFrames), summary.latency.jsonFields().c_str(),
      captureEndingName(summary.ending), summary.error.empty() ? "null" : jsonString(summary.error).c_str());
  std::fflush(stdout);

  // Without an agreed format there is no size or rate worth a readable line; the JSON summary is
  // printed either way.
  if (summary.negotiated) {
    std::fprintf(stderr, "vcam-capture: %llu frames of %s %ux%u in %.2f s (%.1f fps), %llu dropped",
                 static_cast<unsigned long long>(summary.frames), captureFormatName(summary.format), summary.width,
                 summary.height, summary.seconds, summary.fps, static_cast<unsigned long long>(summary.dropped));
    if (p50 && p99) {
      std::fprintf(stderr, ", latency p50 %.1f ms p99 %.1f ms, %llu out of order", *p50, *p99,
                   static_cast<unsigned long long>(summary.latency.outOfOrder()));
    }
    std::fprintf(stderr, "\n");
  }
  if (!summary.error.empty()) {
    std::fprintf(stderr, "vcam-capture: %s\n", summary.error.c_str());
  }
  // Recognised by the start of the error text, so rewording that message in the session would turn
  // this exit code into kExitFailed.
  if (summary.ending == CaptureSession::Ending::Error && !summary.negotiated && summary.frames == 0 &&
      summary.error.rfind("cannot connect to PipeWire", 0) == 0) {
    return kExitNoCamera;
  }
  switch (summary.ending) {
    case CaptureSession::Ending::Frames:
    case CaptureSession::Ending::Seconds:
    case CaptureSession::Ending::Signal:
      return kExitOk;
    case CaptureSession::Ending::Timeout:
    case CaptureSession::Ending::Unoffered:
      return kExitNoCamera;
    case CaptureSession::Ending::Error:
      return kExitFailed;
  }
  return kExitFailed;
}
