#pragma once
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vclink {

// Keeps repeated failures from flooding a log: of the lines that share a key, the first few in each
// period are written and the rest only counted; the count is told once the period is over (with the
// next line of that key, or by flush()). Lines of one kind differing only in numbers share a key
// (keyOf). Thread-safe; the time is the caller's, so tests need no waiting.
class LogRateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LogRateLimiter(size_t burst = 5, Clock::duration period = std::chrono::seconds(5));

  // The lines to write for one occurrence: none, the line, or first the count of those held back.
  std::vector<std::string> admit(const std::string& key, const std::string& line, Clock::time_point now);
  // The counts not told yet, one line each.
  std::vector<std::string> flush();
  // The text with every run of digits as '#': "port 5004 refused" and "port 6000 refused" are one kind.
  static std::string keyOf(const std::string& text);

 private:
  struct Kind {
    Clock::time_point periodStart;
    size_t written = 0;
    size_t held = 0;
  };
  static std::string heldLine(const std::string& key, size_t held);

  const size_t m_burst;
  const Clock::duration m_period;
  std::mutex m_mutex;
  std::map<std::string, Kind> m_kinds;
};

}  // namespace vclink
