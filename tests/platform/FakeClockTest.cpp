/*
 * Checks that FakeClock wakes waiting threads by advanced time or by their StopSignal, and that
 * waitFor() tells which.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/sys/FakeClock.h"

using namespace std::chrono_literals;

TEST(FakeClock, WaitersWakeWhenTimeReachesTheirDeadlineOrOnStop) {
  platform::FakeClock clock;
  platform::StopSignal timed;
  platform::StopSignal stopped;
  bool timedReached = false;
  bool stoppedReached = true;
  std::thread first([&] { timedReached = clock.waitFor(60s, timed); });
  std::thread second([&] { stoppedReached = clock.waitFor(10s, stopped); });
  // Both must be parked first: a 60 s wait begun at 59 s would end at 119 s.
  clock.waitForWaiters(2);
  clock.advance(59s);
  // 59 s ends the 10 s wait only; the 60 s one stays parked until the last second passes.
  second.join();
  EXPECT_TRUE(stoppedReached);
  EXPECT_EQ(clock.waiterCount(), 1u);
  clock.advance(1s);
  first.join();
  EXPECT_TRUE(timedReached);

  std::thread third([&] { stoppedReached = clock.waitFor(10s, stopped); });
  clock.waitForWaiters(1);
  // No time passes here, so the stop alone ends the wait.
  stopped.stop();
  third.join();
  EXPECT_FALSE(stoppedReached);
}
