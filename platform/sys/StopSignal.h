#pragma once
#include <condition_variable>
#include <mutex>

namespace platform {

// A one-shot stop flag that a waiting thread can block on. Thread-safe.
class StopSignal {
 public:
  void stop();
  bool isStopped() const;
  // Wakes waiters so that they look at their clock again (used by fake clocks).
  void wake();

 private:
  friend class SteadyClock;
  friend class FakeClock;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_stopped = false;
};

}  // namespace platform
