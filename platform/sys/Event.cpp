#include "Event.h"

#include <algorithm>

namespace platform {

std::shared_ptr<Event> Event::create(bool manualReset, bool initiallySet) {
  return std::make_shared<Event>(PassKey{}, manualReset, initiallySet);
}

Event::Event(PassKey, bool manualReset, bool initiallySet) : m_manualReset(manualReset), m_signalled(initiallySet) {}

void Event::set() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_signalled = true;
  // Waiters unregister under m_mutex before their signal dies, so every pointer here is alive.
  for (StopSignal* waiter : m_waiters) {
    waiter->stop();
  }
}

void Event::reset() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_signalled = false;
}

bool Event::wait(Clock::duration timeout) { return wait(SteadyClock::instance(), timeout); }

bool Event::wait(Clock& clock, Clock::duration timeout) {
  const Clock::time_point deadline = clock.now() + timeout;
  for (;;) {
    StopSignal wake;
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      if (m_signalled) {
        if (!m_manualReset) {
          m_signalled = false;
        }
        return true;
      }
      if (clock.now() >= deadline) {
        return false;
      }
      m_waiters.push_back(&wake);
    }
    clock.waitUntil(deadline, wake);
    std::lock_guard<std::mutex> guard(m_mutex);
    m_waiters.erase(std::find(m_waiters.begin(), m_waiters.end(), &wake));
    // Loop: another waiter of an auto-reset event may have taken the signal first.
  }
}

}  // namespace platform
