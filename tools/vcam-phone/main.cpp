// The phone simulator: links to the reference host and plays a phone's camera service, streaming a
// moving test pattern over SRTP (or, with --send-to, streams without a host). Events go to standard
// output as JSON lines.
#include <signal.h>

#include <cstdio>
#include <string>

#include "DirectSender.h"
#include "PhoneApp.h"
#include "PhoneOptions.h"

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char** argv) {
  vcamphone::PhoneOptions options;
  bool help = false;
  std::string error;
  if (!vcamphone::PhoneOptions::parse(argc, argv, &options, &help, &error)) {
    std::fputs(error.c_str(), stderr);
    return 2;
  }
  if (help) {
    std::fputs(vcamphone::PhoneOptions::usage(argv[0]).c_str(), stdout);
    return 0;
  }
  // Before the streaming thread starts, so that the main loop alone sees these signals.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  av_log_set_level(AV_LOG_ERROR);

  if (options.sendToPort) {
    vcamphone::DirectSender sender(options);
    return sender.run();
  }
  vcamphone::PhoneApp app(options);
  return app.run();
}
