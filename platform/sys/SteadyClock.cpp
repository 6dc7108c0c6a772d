/*
 * Reads the standard steady clock and waits on the signal's own condition variable.
 */
#include "Clock.h"

namespace platform {

Clock::time_point SteadyClock::now() const { return std::chrono::steady_clock::now(); }

bool SteadyClock::waitUntil(time_point deadline, StopSignal& signal) {
  std::unique_lock<std::mutex> lock(signal.m_mutex);
  // The predicate is checked again at the time-out, so a stop made by then wins and gives false.
  return !signal.m_cv.wait_until(lock, deadline, [&] { return signal.m_stopped; });
}

SteadyClock& SteadyClock::instance() {
  static SteadyClock clock;
  return clock;
}

}  // namespace platform
