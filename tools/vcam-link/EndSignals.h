#pragma once
#include <signal.h>

#include "UniqueFd.h"

namespace vclink {

// SIGINT and SIGTERM, which ask a tool to end. A tool blocks them before it starts any thread, so that every
// thread inherits the mask and only the loop that reads them from a signal descriptor sees them.
class EndSignals {
 public:
  static sigset_t set();
  // Blocks them in the calling thread and so in the threads it starts afterwards.
  static void block();
  // A signal descriptor that reads them (SFD_* flags); invalid on failure.
  static UniqueFd open(int flags);
};

}  // namespace vclink
