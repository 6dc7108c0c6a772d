#include "FakeClock.h"

#include <algorithm>

namespace platform {

FakeClock::FakeClock() : m_now(std::chrono::duration_cast<duration>(std::chrono::hours(1)).count()) {}

Clock::time_point FakeClock::now() const { return time_point(duration(m_now.load())); }

bool FakeClock::waitUntil(time_point deadline, StopSignal& signal) {
  {
    std::lock_guard<std::mutex> guard(m_registryMutex);
    m_waiters.push_back(&signal);
    m_deadlines.push_back(deadline);
  }
  m_registryChanged.notify_all();
  bool reached = false;
  {
    std::unique_lock<std::mutex> lock(signal.m_mutex);
    signal.m_cv.wait(lock, [&] { return signal.m_stopped || now() >= deadline; });
    reached = !signal.m_stopped;
  }
  {
    std::lock_guard<std::mutex> guard(m_registryMutex);
    const auto position = std::find(m_waiters.begin(), m_waiters.end(), &signal) - m_waiters.begin();
    m_waiters.erase(m_waiters.begin() + position);
    m_deadlines.erase(m_deadlines.begin() + position);
  }
  m_registryChanged.notify_all();
  return reached;
}

void FakeClock::advance(duration step) {
  m_now.fetch_add(step.count());
  std::lock_guard<std::mutex> guard(m_registryMutex);
  for (StopSignal* waiter : m_waiters) {
    waiter->wake();
  }
}

void FakeClock::waitForWaiters(size_t count) {
  std::unique_lock<std::mutex> lock(m_registryMutex);
  m_registryChanged.wait(lock, [&] { return m_waiters.size() >= count; });
}

bool FakeClock::waitForWaiterAt(time_point deadline, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(m_registryMutex);
  // A stopped waiter is on its way out, however long the system takes to run it: it is not parked, even
  // when its deadline is the one asked for (a cancelled one-shot often shares a deadline with a live round).
  return m_registryChanged.wait_for(lock, limit, [&] {
    for (size_t i = 0; i < m_waiters.size(); ++i) {
      if (m_deadlines[i] == deadline && !m_waiters[i]->isStopped()) {
        return true;
      }
    }
    return false;
  });
}

size_t FakeClock::waiterCount() const {
  std::lock_guard<std::mutex> guard(m_registryMutex);
  return m_waiters.size();
}

}  // namespace platform
