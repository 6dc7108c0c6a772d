/*
 * Checks platform::Event in its automatic and manual reset modes, and its timed wait against a
 * clock moved by hand.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/sys/Event.h"
#include "platform/sys/FakeClock.h"

using namespace std::chrono_literals;

TEST(Event, AutoResetIsConsumedByOneWaitManualResetStaysSet) {
  auto automatic = platform::Event::create();
  auto manual = platform::Event::create(true);
  EXPECT_FALSE(automatic->wait(0ms));
  automatic->set();
  manual->set();
  EXPECT_TRUE(automatic->wait(0ms));
  // The wait before this one used up the signal.
  EXPECT_FALSE(automatic->wait(0ms));
  EXPECT_TRUE(manual->wait(0ms));
  EXPECT_TRUE(manual->wait(0ms));
  manual->reset();
  EXPECT_FALSE(manual->wait(0ms));
}

TEST(Event, WaitOnAFakeClockEndsBySetOrByTime) {
  platform::FakeClock clock;
  auto event = platform::Event::create();
  bool signalled = false;
  std::thread waiter([&] { signalled = event->wait(clock, 1s); });
  // Time or signal may change only once the thread is parked; a wait begun after an advance would
  // count from the later time.
  clock.waitForWaiters(1);
  event->set();
  waiter.join();
  EXPECT_TRUE(signalled);

  // signalled is still true from above, so false must come from this wait.
  std::thread timedOut([&] { signalled = event->wait(clock, 1s); });
  clock.waitForWaiters(1);
  clock.advance(999ms);
  EXPECT_EQ(clock.waiterCount(), 1u);
  clock.advance(1ms);
  timedOut.join();
  EXPECT_FALSE(signalled);
}
