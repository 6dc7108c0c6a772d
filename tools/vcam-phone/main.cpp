// The phone simulator: links to the reference host and plays a phone's camera service, streaming a
// moving test pattern over SRTP (or, with --send-to, streams without a host). Events go to standard
// output as JSON lines.
#include <signal.h>

#include "DirectSender.h"
#include "PhoneApp.h"
#include "PhoneOptions.h"
#include "vcam-link/EndSignals.h"
#include "vcam-link/ToolOptions.h"

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char** argv) {
  vcamphone::PhoneOptions options;
  if (const std::optional<int> status = vclink::parseToolOptions(argc, argv, &options)) {
    return *status;
  }
  // Before the streaming thread starts, so that the main loop alone sees these signals.
  vclink::EndSignals::block();
  signal(SIGPIPE, SIG_IGN);
  av_log_set_level(AV_LOG_ERROR);

  if (options.sendToPort) {
    vcamphone::DirectSender sender(options);
    return sender.run();
  }
  vcamphone::PhoneApp app(options);
  return app.run();
}
