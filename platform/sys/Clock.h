#pragma once
#include <chrono>

#include "StopSignal.h"

namespace platform {

// Time as threads with time-outs see it. Production uses SteadyClock; tests inject FakeClock so that
// minutes of protocol time pass in microseconds, without sleeping.
class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Blocks until the clock reaches the deadline (true) or the signal is stopped (false).
  virtual bool waitUntil(time_point deadline, StopSignal& signal) = 0;

  bool waitFor(duration timeout, StopSignal& signal) { return waitUntil(now() + timeout, signal); }
};

class SteadyClock final : public Clock {
 public:
  time_point now() const override;
  bool waitUntil(time_point deadline, StopSignal& signal) override;
  // The process-wide instance.
  static SteadyClock& instance();
};

}  // namespace platform
