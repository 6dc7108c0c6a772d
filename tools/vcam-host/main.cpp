// The reference host: loads the plug-in, gives it a containing window and the host services, serves
// the phone link and takes commands on standard input. See docs/host-link.md for the link.
#include <signal.h>

#include "HostApp.h"
#include "HostOptions.h"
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
  signal(SIGPIPE, SIG_IGN);

  vcamhost::HostApp app(options);
  return app.run();
}
