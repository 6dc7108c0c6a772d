#include "StopSignal.h"

namespace platform {

void StopSignal::stop() {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_stopped = true;
  }
  m_cv.notify_all();
}

bool StopSignal::isStopped() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_stopped;
}

void StopSignal::wake() {
  // Taking the lock orders the wake after a waiter's last look at the clock: no lost wake-up.
  { std::lock_guard<std::mutex> guard(m_mutex); }
  m_cv.notify_all();
}

}  // namespace platform
