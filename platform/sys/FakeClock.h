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
  // Blocks until a thread waits on this clock for exactly this deadline and has not been stopped, or until
  // `limit` of real time has passed (false). Lets a test move time only once the thread it means is parked,
  // whatever else waits.
  bool waitForWaiterAt(time_point deadline, std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  std::atomic<time_point::rep> m_now;
  mutable std::mutex m_registryMutex;
  std::condition_variable m_registryChanged;
  std::vector<StopSignal*> m_waiters;
  std::vector<time_point> m_deadlines;  // of m_waiters, same order
};

}  // namespace platform
