/*
 * Decides which log lines to write now and which only to count, with one entry per key in a table
 * guarded by the mutex. admit opens, renews or charges the entry of its key, and both admit and
 * flush hand back lines for the caller to write.
 */
#include "LogRateLimiter.h"

#include <cctype>

namespace vclink {

namespace {
// Kinds kept at most; an attacker's varied lines must not grow the table without bound.
constexpr size_t kMaxKinds = 256;
}  // namespace

LogRateLimiter::LogRateLimiter(size_t burst, Clock::duration period) : m_burst(burst), m_period(period) {}

std::string LogRateLimiter::heldLine(const std::string& key, size_t held) {
  return "(" + std::to_string(held) + " more like this held back: " + key + ")";
}

std::vector<std::string> LogRateLimiter::admit(const std::string& key, const std::string& line, Clock::time_point now) {
  std::vector<std::string> out;
  std::lock_guard<std::mutex> guard(m_mutex);
  auto it = m_kinds.find(key);
  if (it == m_kinds.end()) {
    // Only a new key can find the table full. The counts are told before everything is dropped,
    // and every kind then starts again with a full burst.
    if (m_kinds.size() >= kMaxKinds) {
      for (const auto& [oldKey, kind] : m_kinds) {
        if (kind.held > 0) {
          out.push_back(heldLine(oldKey, kind.held));
        }
      }
      m_kinds.clear();
    }
    it = m_kinds.emplace(key, Kind{now, 0, 0}).first;
  }
  Kind& kind = it->second;
  // A period starts with a kind's first line. With a burst of 5, seven quick lines give five
  // written and two held.
  if (now - kind.periodStart >= m_period) {
    if (kind.held > 0) {
      out.push_back(heldLine(key, kind.held));
    }
    kind = Kind{now, 0, 0};
  }
  if (kind.written < m_burst) {
    ++kind.written;
    out.push_back(line);
  } else {
    ++kind.held;
  }
  return out;
}

std::vector<std::string> LogRateLimiter::flush() {
  std::vector<std::string> out;
  std::lock_guard<std::mutex> guard(m_mutex);
  for (auto& [key, kind] : m_kinds) {
    if (kind.held > 0) {
      out.push_back(heldLine(key, kind.held));
      // Only the count is reset: a kind that used up its burst stays held until its period ends.
      kind.held = 0;
    }
  }
  return out;
}

std::string LogRateLimiter::keyOf(const std::string& text) {
  std::string key;
  key.reserve(text.size());
  for (const char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
      if (key.empty() || key.back() != '#') {
        key.push_back('#');
      }
    } else {
      key.push_back(c);
    }
  }
  return key;
}

}  // namespace vclink
