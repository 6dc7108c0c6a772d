/*
 * Turns the command line into a filled PhoneOptions. parse() walks the arguments once; an option
 * with a value reads it through the CommandLine object, which also holds the error text handed
 * back at the end. The results spread over three places: the struct's own fields, its session
 * settings and its stream settings, and faults go to the first two. Callers start from the
 * defaults, so what is not named on the command line keeps them.
 */
#include "PhoneOptions.h"

#include "vcam-link/CommandLine.h"

namespace vcamphone {

namespace {

// On failure *out is left as it was, so a caller's default survives a bad text.
bool parseNumber(const std::string& text, double low, double high, double* out) {
  const std::optional<double> value = vclink::CommandLine::parseNumber(text, low, high);
  if (value) {
    *out = *value;
  }
  return value.has_value();
}

// The text is read as a long long and held to low and high, which are ints themselves, so the cast
// cannot lose digits.
bool parseInt(const std::string& text, int low, int high, int* out) {
  const std::optional<long long> value = vclink::CommandLine::parseInteger(text, low, high);
  if (value) {
    *out = static_cast<int>(*value);
  }
  return value.has_value();
}

// Splits at the first separator, which goes into neither half: "640x360" at 'x' gives "640" and
// "360", and "5:10:2" at ':' gives "5" and "10:2". Either half may come out empty; the number
// parsing that follows in the callers judges that. Without a separator both outputs stay
// untouched.
bool parsePair(const std::string& text, char separator, std::string* first, std::string* second) {
  const size_t at = text.find(separator);
  if (at == std::string::npos) {
    return false;
  }
  *first = text.substr(0, at);
  *second = text.substr(at + 1);
  return true;
}

// Sets the fields of one fault, given as NAME or NAME=VALUE. Different faults add up over repeated
// options, while the same name given twice keeps its last value. Several branches parse the value
// within their condition, so a known name with a bad value drops to the last else and is refused
// just like an unknown name.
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
  // A plain switch takes no value: "wrong-token=1" fails this test, matches no later name and is
  // refused.
  if (name == "wrong-token" && value.empty()) {
    options->wrongToken = true;
  } else if (name == "no-heartbeat" && value.empty()) {
    options->session.answerHeartbeats = false;
  } else if (name == "malformed" && value.empty()) {
    options->session.malformed = true;
  } else if (name == "bad-line" && value.empty()) {
    options->badLinkLine = true;
  } else if (name == "error-status") {
    // Parsed into a local because errorStatus is an optional whose mere presence switches the
    // fault on; 0 is a code like the others here.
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
    // Both halves are parsed before either is stored: "sleep=5:10" sets a start at 5 and a length
    // of 10 seconds, while "sleep=5:x" changes neither field.
    double after = 0;
    double duration = 0;
    if (!parseNumber(first, 0, 86400, &after) || !parseNumber(second, 0, 86400, &duration)) {
      return false;
    }
    options->sleepAfter = after;
    options->sleepFor = duration;
  } else if (name == "versions" && parsePair(value, ':', &first, &second)) {
    // The order of the two numbers is not checked, so "versions=3:2" is taken as given.
    return parseInt(first, 0, 1000, &options->session.minVersion) &&
           parseInt(second, 0, 1000, &options->session.maxVersion);
  } else {
    return false;
  }
  return true;
}

}  // namespace

// The defaults and ranges in this text are written by hand. A change to a default in PhoneOptions,
// or in its session or stream settings, has to be repeated here.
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
         "  --parameter-sets W     in-band (default: in every key frame, and announced) or\n"
         "                         out-of-band (only in the stream announcement)\n"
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
         "                         drop-link: after the link is up; drop-stream: the media stops, the\n"
         "                         link stays; sleep: the whole phone stalls FOR seconds, link too)\n"
         "Events go to standard output as JSON lines; those with an error go to standard error too.\n"
         "Exit status: 0 done; 1 the source cannot be opened, or the host cannot be reached, refuses the\n"
         "  phone or has no camera; 2 a bad command line or a pairing token that cannot be read.\n";
}

// Writes into *options as it goes, so after a false return the struct may hold some of the new
// values and should not be used. --help returns true at once, with the rest of the line unread and
// *error untouched; a caller therefore looks at *help before it uses the options.
bool PhoneOptions::parse(int argc, char** argv, PhoneOptions* options, bool* help, std::string* error) {
  *help = false;
  vclink::CommandLine line("vcam-phone", argc, argv);
  auto text = [&](const char* what, std::string* field) {
    if (const std::optional<std::string> value = line.text(what)) {
      *field = *value;
    }
  };
  // The bounds are long long but the field is an int: a new call must pass bounds that fit an int,
  // or the cast would change the value.
  auto integer = [&](long long low, long long high, int* field, const std::string& what = {}) {
    if (const std::optional<long long> value = line.integer(low, high, what)) {
      *field = static_cast<int>(*value);
    }
  };
  // A value read whole and then checked: a fault names the value and what the option needs.
  auto checked = [&](const std::string& what, auto&& accept) {
    if (const std::optional<std::string> value = line.text(what)) {
      // Some accept callbacks store the value first and judge it afterwards, so a refused value
      // can already be in *options.
      if (!accept(*value)) {
        line.badValue(*value, what);
      }
    }
  };
  while (line.next()) {
    int number = 0;
    if (line.is("--help") || line.is("-h")) {
      *help = true;
      return true;
    } else if (line.is("--open-handshake")) {
      options->session.openHandshake = true;
    } else if (line.is("--ask-webcam-tab")) {
      options->session.askWebcamTab = true;
    } else if (line.is("--host")) {
      text("an IPv4 address", &options->hostAddress);
    } else if (line.is("--port")) {
      // number is 0 at the start of each turn and stays 0 when no good value was read. The upper
      // bound of 65535 is what makes the cast to uint16_t exact.
      integer(1, 65535, &number);
      options->hostPort = static_cast<uint16_t>(number);
    } else if (line.is("--token")) {
      if (const std::optional<std::string> token = line.text("the host's pairing token")) {
        options->token = *token;
      }
    } else if (line.is("--token-file")) {
      text("a path", &options->tokenFile);
    } else if (line.is("--device-id")) {
      text("an id", &options->deviceId);
    } else if (line.is("--name")) {
      text("a name", &options->deviceName);
    } else if (line.is("--service-version")) {
      integer(0, 65535, &options->serviceVersion);
    } else if (line.is("--connect-retry")) {
      integer(0, 3600, &options->connectRetrySeconds, "a number of seconds from 0 to 3600");
    } else if (line.is("--run-seconds")) {
      // The limit is a year in seconds, 31536000, which fits an int. runSeconds is assigned only
      // when a value was read, since an empty optional means that no limit was given.
      if (const std::optional<long long> seconds = line.integer(0, 86400LL * 365, "a number of seconds")) {
        options->runSeconds = static_cast<int>(*seconds);
      }
    } else if (line.is("--transport")) {
      checked("srtp or webrtc", [&](const std::string& value) {
        options->session.webrtc = value == "webrtc";
        return value == "srtp" || value == "webrtc";
      });
    } else if (line.is("--codec")) {
      checked("auto, h264 or h265", [&](const std::string& value) {
        options->session.codec = value;
        return value == "auto" || value == "h264" || value == "h265";
      });
    } else if (line.is("--size")) {
      checked("WxH, even, from 16x16 to 3840x2160", [&](const std::string& value) {
        std::string width;
        std::string height;
        // The chain stops at the first failure: "640" has no 'x', "8x360" is too narrow, and
        // "641x360" passes both ranges but fails the test for an even width. The parity tests must
        // come last, because they read the fields that parseInt() has just filled.
        return parsePair(value, 'x', &width, &height) && parseInt(width, 16, 3840, &options->stream.width) &&
               parseInt(height, 16, 2160, &options->stream.height) && options->stream.width % 2 == 0 &&
               options->stream.height % 2 == 0;
      });
    } else if (line.is("--fps")) {
      integer(1, 120, &options->stream.fps);
    } else if (line.is("--profile")) {
      checked("baseline or main", [&](const std::string& value) {
        options->stream.profile = value;
        return value == "baseline" || value == "main";
      });
    } else if (line.is("--bitrate")) {
      integer(50000, 100000000, &options->stream.bitRate);
    } else if (line.is("--parameter-sets")) {
      checked("in-band or out-of-band", [&](const std::string& value) {
        options->stream.inBandParameterSets = value == "in-band";
        return value == "in-band" || value == "out-of-band";
      });
    } else if (line.is("--source")) {
      checked("pattern, file:PATH or v4l2:DEVICE", [&](const std::string& value) {
        // The pattern is stored as an empty source, while the other two keep their prefix so that
        // the stream can tell them apart. rfind() with position 0 matches only at the start, and a
        // size above 5 demands at least one character after the five of "file:" or "v4l2:".
        options->stream.source = value == "pattern" ? std::string() : value;
        return value == "pattern" || (value.rfind("file:", 0) == 0 && value.size() > 5) ||
               (value.rfind("v4l2:", 0) == 0 && value.size() > 5);
      });
    } else if (line.is("--stream-address")) {
      text("an IPv4 address", &options->session.streamAddress);
    } else if (line.is("--send-to")) {
      integer(1, 65535, &number);
      // The assignment gives the optional a value, and that presence is what the check after the
      // loop compares with the key file.
      options->sendToPort = static_cast<uint16_t>(number);
    } else if (line.is("--key-file")) {
      text("a path", &options->keyFile);
    } else if (line.is("--heartbeat-watch")) {
      integer(1, 86400, &options->session.heartbeatWatchSeconds, "a number of seconds");
    } else if (line.is("--fault")) {
      checked("one of the faults in --help", [&](const std::string& value) { return parseFault(value, options); });
    } else {
      line.unknown();
    }
  }
  // True when exactly one of the two is given: a port without a key file compares true with false,
  // whereas both or neither compare equal and pass. The test is skipped after an earlier failure,
  // so that its error is the one returned.
  if (!line.failed() && options->sendToPort.has_value() != !options->keyFile.empty()) {
    line.fail("--send-to and --key-file go together", "give both or neither");
  }
  *error = line.error();
  return !line.failed();
}

}  // namespace vcamphone
