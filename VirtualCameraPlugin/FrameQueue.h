#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "PreviewFrameMailbox.h"

// Frames on their way from a decoding thread to the push thread that delivers them, first in first out.
// Bounded: when the push thread falls behind, the oldest waiting frame goes (counted), so the camera shows
// the newest picture and memory stays flat under a slow consumer. Thread-safe.
class FrameQueue {
 public:
  // A few frames: enough to ride out a jitter of the push thread, few enough to add no visible delay.
  static constexpr size_t kDefaultCapacity = 3;

  explicit FrameQueue(size_t capacity = kDefaultCapacity);
  ~FrameQueue();
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;

  // Appends the frame and wakes the taker; after stop() the frame is freed instead. False when stopped.
  bool push(AVFramePtr frame);
  // The oldest frame; waits while the queue is empty. Null once stopped (frames still queued stay for
  // stop() to free).
  AVFramePtr pop();
  // Sets the stop flag, frees every queued frame and wakes the taker.
  void stop();

  bool stopped() const;
  size_t size() const;
  uint64_t dropped() const;

 private:
  const size_t m_capacity;
  std::condition_variable m_condition;
  mutable std::mutex m_mutex;
  std::deque<AVFramePtr> m_frames;
  bool m_stop = false;
  uint64_t m_dropped = 0;
};
