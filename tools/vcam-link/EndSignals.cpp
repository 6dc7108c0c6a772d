/*
 * Builds one signal set for both block() and open(): the signals must be blocked to wait for the
 * descriptor instead of taking their default action.
 */
#include "EndSignals.h"

#include <pthread.h>
#include <sys/signalfd.h>

namespace vclink {

sigset_t EndSignals::set() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

void EndSignals::block() {
  const sigset_t signals = set();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

UniqueFd EndSignals::open(int flags) {
  const sigset_t signals = set();
  return UniqueFd(::signalfd(-1, &signals, flags));
}

}  // namespace vclink
