/*
 * Fills a HostOptions from the command line and supplies the usage text. parse() takes the
 * arguments one at a time from a vclink::CommandLine and writes each recognised option straight
 * into the caller's struct, so an option that is absent leaves its default in place. Values are
 * checked by the reader's text() and integer() calls, which give an empty optional when there is
 * nothing usable. Problems collect in the reader and are fetched once, after the loop.
 */
#include "HostOptions.h"

#include "vcam-link/CommandLine.h"

namespace vcamhost {

namespace {

void assignText(const std::optional<std::string>& value, std::string* field) {
  if (value) {
    *field = *value;
  }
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
         "  hibernate, stats (heap, threads and descriptors as a JSON line), quit\n"
         "Exit status: 0 done; 1 the plug-in cannot be loaded or started;\n"
         "  2 a bad command line, or a pairing token, picture, link port or standard input that cannot be used.\n"
         "Without the user's PipeWire session the host still runs, says so, and tells each phone (no-camera).\n";
}

bool HostOptions::parse(int argc, char** argv, HostOptions* options, bool* help, std::string* error) {
  *help = false;
  vclink::CommandLine line("vcam-host", argc, argv);
  while (line.next()) {
    if (line.is("--help") || line.is("-h")) {
      *help = true;
      // Help wins at once: later arguments are not looked at and *error is not written, but
      // options before it have already been stored.
      return true;
    } else if (line.is("--no-callbacks")) {
      options->withCallbacks = false;
    } else if (line.is("--allow-remote")) {
      options->allowRemote = true;
    } else if (line.is("--auto-connect")) {
      options->autoConnect = true;
    } else if (line.is("--no-stdin")) {
      options->readStdin = false;
    } else if (line.is("--headless")) {
      options->headless = true;
    } else if (line.is("--debug")) {
      options->debug = true;
    } else if (line.is("--plugin")) {
      assignText(line.text("a path"), &options->pluginPath);
    } else if (line.is("--address")) {
      assignText(line.text("an IPv4 address"), &options->address);
    } else if (line.is("--token-file")) {
      assignText(line.text("a path"), &options->tokenFile);
    } else if (line.is("--token")) {
      // The token field is itself optional, to tell "not given" from a given text, so it cannot go
      // through assignText, which needs a plain string.
      if (const std::optional<std::string> token = line.text("the pairing token")) {
        options->token = *token;
      }
    } else if (line.is("--image")) {
      assignText(line.text("a PNG file"), &options->imagePath);
    } else if (line.is("--port")) {
      // The range check comes first and makes the narrowing cast lossless: 65535 is the largest
      // uint16_t.
      if (const std::optional<long long> port = line.integer(0, 65535)) {
        options->port = static_cast<uint16_t>(*port);
      }
    } else if (line.is("--run-seconds")) {
      // The upper bound is 86400 * 365 = 31536000 seconds, which fits an int, so the cast below
      // cannot overflow.
      if (const std::optional<long long> seconds = line.integer(0, 86400LL * 365, "a number of seconds")) {
        options->runSeconds = static_cast<int>(*seconds);
      }
    } else {
      line.unknown();
    }
  }
  *error = line.error();
  // *error is assigned on success too, so the return value is what tells a good command line from
  // a bad one.
  return !line.failed();
}

}  // namespace vcamhost
