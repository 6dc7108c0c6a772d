// The reference host: loads the plug-in, gives it a containing window and the host services, serves
// the phone link and takes commands on standard input. See docs/host-link.md for the link.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "HostApp.h"
#include "HostOptions.h"
#include "MallocPolicy.h"
#include "vcam-link/EndSignals.h"
#include "vcam-link/ToolOptions.h"

int main(int argc, char** argv) {
  vcamhost::HostOptions options;
  if (const std::optional<int> status = vclink::parseToolOptions(argc, argv, &options)) {
    return *status;
  }
  // Before any thread starts, so that every thread (the plug-in's too) inherits the mask and the
  // console thread alone receives these signals; a phone that hangs up must not kill the host.
  vclink::EndSignals::block();
  // Camera sessions come and go on new threads for hours: freed pictures must not pile up in arenas.
  vcamhost::MallocPolicy::pinThresholds();
  signal(SIGPIPE, SIG_IGN);

  // The event lines keep a descriptor of their own and descriptor 1 becomes the log: nothing that the
  // plug-in or a library prints can pass for an event of the host.
  std::FILE* events = stdout;
  const int eventFd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (eventFd >= 0) {
    if (std::FILE* channel = ::fdopen(eventFd, "w"); channel != nullptr && ::dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) {
      events = channel;
      std::setvbuf(stdout, nullptr, _IOLBF, 0);
    }
  }
  vcamhost::HostApp app(options, events);
  return app.run();
}
