#include "PhoneOptions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vcamphone {

namespace {

bool parseNumber(const std::string& text, double low, double high, double* out) {
  if (text.empty()) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !(value >= low && value <= high)) {
    return false;
  }
  *out = value;
  return true;
}

bool parseInt(const std::string& text, int low, int high, int* out) {
  double value = 0;
  if (!parseNumber(text, low, high, &value) || static_cast<double>(static_cast<int>(value)) != value) {
    return false;
  }
  *out = static_cast<int>(value);
  return true;
}

bool parsePair(const std::string& text, char separator, std::string* first, std::string* second) {
  const size_t at = text.find(separator);
  if (at == std::string::npos) {
    return false;
  }
  *first = text.substr(0, at);
  *second = text.substr(at + 1);
  return true;
}

bool parseFault(const std::string& fault, PhoneOptions* options) {
  std::string name = fault;
  std::string value;
  if (const size_t at = fault.find('='); at != std::string::npos) {
    name = fault.substr(0, at);
    value = fault.substr(at + 1);
  }
  double seconds = 0;
  std::string first;
  std::string second;
  if (name == "wrong-token" && value.empty()) {
    options->wrongToken = true;
  } else if (name == "no-heartbeat" && value.empty()) {
    options->session.answerHeartbeats = false;
  } else if (name == "malformed" && value.empty()) {
    options->session.malformed = true;
  } else if (name == "bad-line" && value.empty()) {
    options->badLinkLine = true;
  } else if (name == "error-status") {
    int code = 0;
    if (!parseInt(value, 0, 65535, &code)) {
      return false;
    }
    options->session.errorStatus = code;
  } else if (name == "drop-stream" && parseNumber(value, 0, 86400, &seconds)) {
    options->dropStreamAfter = seconds;
  } else if (name == "silent" && parseNumber(value, 0, 86400, &seconds)) {
    options->silentAfter = seconds;
  } else if (name == "drop-link" && parseNumber(value, 0, 86400, &seconds)) {
    options->dropLinkAfter = seconds;
  } else if (name == "sleep" && parsePair(value, ':', &first, &second)) {
    double after = 0;
    double duration = 0;
    if (!parseNumber(first, 0, 86400, &after) || !parseNumber(second, 0, 86400, &duration)) {
      return false;
    }
    options->sleepAfter = after;
    options->sleepFor = duration;
  } else if (name == "versions" && parsePair(value, ':', &first, &second)) {
    return parseInt(first, 0, 1000, &options->session.minVersion) &&
           parseInt(second, 0, 1000, &options->session.maxVersion);
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::string PhoneOptions::usage(const char* program) {
  return std::string("usage: ") + program +
         " [options]\n"
         "  --host A               the host's link address (default 127.0.0.1)\n"
         "  --port N               the host's link port (default 47800)\n"
         "  --token TEXT           the host's pairing token\n"
         "  --token-file PATH      read the token there (default: the host's own token file)\n"
         "  --device-id ID         default vcam-phone-1\n"
         "  --name NAME            default \"Simulated phone\"\n"
         "  --service-version N    default 2\n"
         "  --connect-retry S      keep trying to reach the host this long (default 10)\n"
         "  --run-seconds N        leave after N seconds\n"
         "  --open-handshake       the phone opens the handshake (default: it waits for the plug-in's)\n"
         "  --codec auto|h264|h265 default auto: H.265 when the plug-in takes it and libx265 exists\n"
         "  --transport srtp|webrtc default srtp; webrtc: an offer over webrtcbin in the stream start,\n"
         "                         with candidates gathered on the stream address (SRTP when the\n"
         "                         plug-in takes no WebRTC)\n"
         "  --size WxH             default 640x360\n"
         "  --fps N                default 30\n"
         "  --profile P            H.264 profile, baseline or main (default baseline)\n"
         "  --bitrate N            bits per second (default 1500000)\n"
         "  --source S             pattern (default), file:PATH (a video file, looped) or\n"
         "                         v4l2:DEVICE (a camera of this machine, e.g. v4l2:/dev/video0)\n"
         "  --stream-address A     the address announced and streamed to (default 127.0.0.1)\n"
         "  --send-to PORT         no host: stream straight to PORT at the stream address with the\n"
         "                         SRTP key in --key-file (a line of base64 key and salt, owner-only)\n"
         "  --key-file PATH        the key for --send-to\n"
         "  --heartbeat-watch S    stop streaming after S seconds without the plug-in's heartbeat (45)\n"
         "  --ask-webcam-tab       ask for the host's webcam view once streaming\n"
         "  --fault F              repeatable: wrong-token, no-heartbeat, malformed, bad-line,\n"
         "                         error-status=CODE, drop-stream=S, silent=S, sleep=AFTER:FOR,\n"
         "                         drop-link=S, versions=MIN:MAX (S: seconds after the stream starts;\n"
         "                         drop-link: after the link is up)\n";
}

bool PhoneOptions::parse(int argc, char** argv, PhoneOptions* options, bool* help, std::string* error) {
  *help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      *help = true;
      return true;
    }
    if (name == "--open-handshake") {
      options->session.openHandshake = true;
      continue;
    }
    if (name == "--ask-webcam-tab") {
      options->session.askWebcamTab = true;
      continue;
    }
    if (i + 1 >= argc) {
      *error =
          (name.rfind("--", 0) == 0 ? name + " needs a value\n" : "unknown argument " + name + "\n") + usage(argv[0]);
      return false;
    }
    const std::string value = argv[++i];
    int number = 0;
    bool ok = true;
    if (name == "--host") {
      options->hostAddress = value;
    } else if (name == "--port") {
      ok = parseInt(value, 1, 65535, &number);
      options->hostPort = static_cast<uint16_t>(number);
    } else if (name == "--token") {
      options->token = value;
    } else if (name == "--token-file") {
      options->tokenFile = value;
    } else if (name == "--device-id") {
      options->deviceId = value;
    } else if (name == "--name") {
      options->deviceName = value;
    } else if (name == "--service-version") {
      ok = parseInt(value, 0, 65535, &options->serviceVersion);
    } else if (name == "--connect-retry") {
      ok = parseInt(value, 0, 3600, &options->connectRetrySeconds);
    } else if (name == "--run-seconds") {
      ok = parseInt(value, 0, 86400 * 365, &number);
      options->runSeconds = number;
    } else if (name == "--transport") {
      ok = value == "srtp" || value == "webrtc";
      options->session.webrtc = value == "webrtc";
    } else if (name == "--codec") {
      ok = value == "auto" || value == "h264" || value == "h265";
      options->session.codec = value;
    } else if (name == "--size") {
      std::string width;
      std::string height;
      ok = parsePair(value, 'x', &width, &height) && parseInt(width, 16, 3840, &options->stream.width) &&
           parseInt(height, 16, 2160, &options->stream.height) && options->stream.width % 2 == 0 &&
           options->stream.height % 2 == 0;
    } else if (name == "--fps") {
      ok = parseInt(value, 1, 120, &options->stream.fps);
    } else if (name == "--profile") {
      ok = value == "baseline" || value == "main";
      options->stream.profile = value;
    } else if (name == "--bitrate") {
      ok = parseInt(value, 50000, 100000000, &options->stream.bitRate);
    } else if (name == "--source") {
      ok = value == "pattern" || value.rfind("file:", 0) == 0 || value.rfind("v4l2:", 0) == 0;
      options->stream.source = value == "pattern" ? std::string() : value;
    } else if (name == "--stream-address") {
      options->session.streamAddress = value;
    } else if (name == "--send-to") {
      ok = parseInt(value, 1, 65535, &number);
      options->sendToPort = static_cast<uint16_t>(number);
    } else if (name == "--key-file") {
      options->keyFile = value;
    } else if (name == "--heartbeat-watch") {
      ok = parseInt(value, 1, 86400, &options->session.heartbeatWatchSeconds);
    } else if (name == "--fault") {
      ok = parseFault(value, options);
    } else {
      *error = "unknown option " + name + "\n" + usage(argv[0]);
      return false;
    }
    if (!ok) {
      *error = "bad value for " + name;
      error->append(": ").append(value).append("\n").append(usage(argv[0]));
      return false;
    }
  }
  if (options->sendToPort.has_value() != !options->keyFile.empty()) {
    *error = "--send-to and --key-file go together\n" + usage(argv[0]);
    return false;
  }
  return true;
}

}  // namespace vcamphone
