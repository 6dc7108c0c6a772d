#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vcamphone {

// When a phone's sender sends nothing: a sleeping phone, which wakes by itself, or a stream dropped for
// good while the phone still claims it. Guarded by its sender's lock; its waits wake on the sender's
// condition, so that a stop still ends them.
class QuietSpell {
 public:
  using Clock = std::chrono::steady_clock;

  void sleepFor(std::chrono::milliseconds duration) { m_until = Clock::now() + duration; }
  void forever() { m_until = Clock::time_point::max(); }
  void clear() { m_until = Clock::time_point(); }

  // Under `lock`: waits out a spell that is on, until it ends or `stopping()` holds. True when it waited:
  // the sender goes on after a gap.
  template <typename Stopping>
  bool waitOut(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, Stopping stopping) const {
    if (Clock::now() >= m_until) {
      return false;
    }
    if (m_until == Clock::time_point::max()) {
      wake.wait(lock, [&] { return stopping() || m_until != Clock::time_point::max(); });
    } else {
      wake.wait_until(lock, m_until, stopping);
    }
    return true;
  }

 private:
  Clock::time_point m_until;
};

}  // namespace vcamphone
