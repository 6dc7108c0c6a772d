#include "HostOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vcamhost {

namespace {

bool parseInt(const char* text, long low, long high, long* out) {
  if (text == nullptr || *text == '\0') {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < low || value > high) {
    return false;
  }
  *out = value;
  return true;
}

}  // namespace

std::string HostOptions::usage(const char* program) {
  return std::string("usage: ") + program +
         " [options]\n"
         "  --plugin PATH        the plug-in module to load\n"
         "  --no-callbacks       give the plug-in no host callbacks\n"
         "  --port N             TCP port of the phone link (default 47800; 0: any free port)\n"
         "  --address A          IPv4 address to listen on (default 127.0.0.1)\n"
         "  --allow-remote       allow an address other than loopback\n"
         "  --token-file PATH    where the pairing token is kept (default <config>/vcam-host/pairing-token)\n"
         "  --token TEXT         use this pairing token instead of the file (tests)\n"
         "  --run-seconds N      quit after N seconds\n"
         "  --auto-connect       connect each phone as soon as it links\n"
         "  --no-stdin           read no commands from standard input\n"
         "  --headless           never open a real window\n"
         "  --image PNG          the placeholder picture of the preview\n"
         "  --debug              run the host services in debug mode\n"
         "commands on standard input: connect [deviceId], disconnect, show, minimize, tray, unpair,\n"
         "  hibernate, stats (heap, threads and descriptors as a JSON line), quit\n";
}

bool HostOptions::parse(int argc, char** argv, HostOptions* options, bool* help, std::string* error) {
  *help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    long number = 0;
    auto needValue = [&]() {
      if (value == nullptr) {
        *error = name + " needs a value\n" + usage(argv[0]);
        return false;
      }
      ++i;
      return true;
    };
    if (name == "--help" || name == "-h") {
      *help = true;
      return true;
    } else if (name == "--no-callbacks") {
      options->withCallbacks = false;
    } else if (name == "--allow-remote") {
      options->allowRemote = true;
    } else if (name == "--auto-connect") {
      options->autoConnect = true;
    } else if (name == "--no-stdin") {
      options->readStdin = false;
    } else if (name == "--headless") {
      options->headless = true;
    } else if (name == "--debug") {
      options->debug = true;
    } else if (name == "--plugin" || name == "--address" || name == "--token-file" || name == "--token" ||
               name == "--image") {
      if (!needValue()) {
        return false;
      }
      if (name == "--plugin") {
        options->pluginPath = value;
      } else if (name == "--address") {
        options->address = value;
      } else if (name == "--token-file") {
        options->tokenFile = value;
      } else if (name == "--token") {
        options->token = value;
      } else {
        options->imagePath = value;
      }
    } else if (name == "--port") {
      if (!needValue() || !parseInt(value, 0, 65535, &number)) {
        *error = "--port needs a number from 0 to 65535\n" + usage(argv[0]);
        return false;
      }
      options->port = static_cast<uint16_t>(number);
    } else if (name == "--run-seconds") {
      if (!needValue() || !parseInt(value, 0, 86400L * 365, &number)) {
        *error = "--run-seconds needs a number of seconds\n" + usage(argv[0]);
        return false;
      }
      options->runSeconds = static_cast<int>(number);
    } else {
      *error = "unknown option " + name + "\n" + usage(argv[0]);
      return false;
    }
  }
  return true;
}

}  // namespace vcamhost
