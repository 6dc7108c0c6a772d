/*
 * Feeds a limiter made-up times, so that no test has to wait, and compares the lines it lets
 * through, at most two of a kind per five seconds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "vcam-link/LogRateLimiter.h"

namespace {

using vclink::LogRateLimiter;
using namespace std::chrono_literals;

TEST(LogRateLimiter, WritesTheFirstFewOfAKindThenTheCountOncePerPeriod) {
  LogRateLimiter limiter(2, 5s);
  const LogRateLimiter::Clock::time_point start{};
  std::vector<std::string> written;
  auto occur = [&](const std::string& line, LogRateLimiter::Clock::duration at) {
    for (const std::string& out : limiter.admit(LogRateLimiter::keyOf(line), line, start + at)) {
      written.push_back(out);
    }
  };
  occur("bad packet 1", 0s);
  occur("bad packet 22", 1s);
  occur("bad packet 333", 2s);
  occur("other failure", 2s);
  // Digits become # in the key, so this shares "bad packet #" with packet 333, and both are held;
  // "other failure" has its own allowance.
  occur("bad packet 4444", 3s);
  EXPECT_EQ(written, (std::vector<std::string>{"bad packet 1", "bad packet 22", "other failure"}));
  written.clear();
  occur("bad packet 5", 6s);  // a new period: first the count of those held back
  EXPECT_EQ(written, (std::vector<std::string>{"(2 more like this held back: bad packet #)", "bad packet 5"}));
  occur("bad packet 6", 6s);
  occur("bad packet 7", 6s);
  // Packets 5 and 6 use up the new allowance, leaving one held; flush also resets the count.
  EXPECT_EQ(limiter.flush(), (std::vector<std::string>{"(1 more like this held back: bad packet #)"}));
  EXPECT_TRUE(limiter.flush().empty());
}

}  // namespace
