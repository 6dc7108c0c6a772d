#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "Clock.h"

namespace platform {

// A waitable event, as a system event handle: auto-reset (one successful wait consumes the signal) or
// manual-reset. Made only through create(), so that another party (the virtual camera component) can keep
// the event alive while it holds it, as a duplicated handle would. Thread-safe.
class Event : public std::enable_shared_from_this<Event> {
  struct PassKey {};

 public:
  static std::shared_ptr<Event> create(bool manualReset = false, bool initiallySet = false);
  Event(PassKey, bool manualReset, bool initiallySet);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void reset();
  // True when the event was set within the time-out; an auto-reset event is reset by that wait.
  bool wait(Clock::duration timeout);
  // The same on a given clock, so that tests can drive time-outs with a fake clock.
  bool wait(Clock& clock, Clock::duration timeout);

 private:
  std::mutex m_mutex;
  const bool m_manualReset;
  bool m_signalled;
  // The signals of the threads parked in wait(); set() stops them so that they look again.
  std::vector<StopSignal*> m_waiters;
};

}  // namespace platform
