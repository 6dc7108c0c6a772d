#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "Clock.h"

namespace platform {

// A clock that moves only when a test advances it. Waiters register while they wait, so a test can
// wait (on a condition, not a sleep) until the threads under test are parked before moving time.
class FakeClock final : public Clock {
 public:
  FakeClock();
  time_point now() const override;
  bool waitUntil(time_point deadline, StopSignal& signal) override;

  void advance(duration step);
  // Blocks until at least `count` threads wait on this clock.
  void waitForWaiters(size_t count);
  size_t waiterCount() const;

 private:
  std::atomic<time_point::rep> m_now;
  mutable std::mutex m_registryMutex;
  std::condition_variable m_registryChanged;
  std::vector<StopSignal*> m_waiters;
};

}  // namespace platform
