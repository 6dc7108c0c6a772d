// The reference host: loads the plug-in, gives it a containing window and the host services, serves
// the phone link and takes commands on standard input. See docs/host-link.md for the link.
#include <signal.h>

#include <cstdio>
#include <string>

#include "HostApp.h"
#include "HostOptions.h"

int main(int argc, char** argv) {
  vcamhost::HostOptions options;
  bool help = false;
  std::string error;
  if (!vcamhost::HostOptions::parse(argc, argv, &options, &help, &error)) {
    std::fputs(error.c_str(), stderr);
    return 2;
  }
  if (help) {
    std::fputs(vcamhost::HostOptions::usage(argv[0]).c_str(), stdout);
    return 0;
  }
  // Before any thread starts, so that every thread (the plug-in's too) inherits the mask and the
  // console thread alone receives these signals; a phone that hangs up must not kill the host.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  vcamhost::HostApp app(options);
  return app.run();
}
