#include <gtest/gtest.h>

#include <thread>

#include "FrameQueue.h"

namespace {

AVFramePtr numbered(int64_t number) {
  AVFramePtr frame(av_frame_alloc());
  frame->pts = number;
  return frame;
}

// A consumer that falls behind sees the newest frames in order; the ones it missed are counted.
TEST(FrameQueue, KeepsTheNewestFramesInOrderAndCountsTheDropped) {
  FrameQueue queue(3);
  for (int64_t number = 1; number <= 5; ++number) {
    EXPECT_TRUE(queue.push(numbered(number)));
  }
  EXPECT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue.dropped(), 2u);
  for (int64_t expected : {3, 4, 5}) {
    AVFramePtr frame = queue.pop();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->pts, expected);
  }
}

TEST(FrameQueue, StopWakesTheTakerFreesWhatWaitsAndRefusesMore) {
  FrameQueue queue;
  AVFramePtr taken = numbered(0);
  std::thread taker([&] { taken = queue.pop(); });
  queue.stop();
  taker.join();
  EXPECT_EQ(taken, nullptr);
  EXPECT_FALSE(queue.push(numbered(1)));
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(queue.pop(), nullptr);

  // Frames queued at the stop are freed by it (LeakSanitizer sees any that are not).
  FrameQueue full;
  full.push(numbered(1));
  full.push(numbered(2));
  full.stop();
  EXPECT_EQ(full.size(), 0u);
}

}  // namespace
