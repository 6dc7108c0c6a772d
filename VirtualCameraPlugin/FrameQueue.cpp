/*
 * A bounded queue under one mutex, in which frames to be discarded are moved to variables that
 * outlive the lock, so freeing them does not hold up the other thread.
 */
#include "FrameQueue.h"

#include <utility>

FrameQueue::FrameQueue(size_t capacity) : m_capacity(capacity < 1 ? 1 : capacity) {}

// stop() wakes waiting takers but does not wait for them, so they must have left pop() before the
// queue is destroyed.
FrameQueue::~FrameQueue() { stop(); }

bool FrameQueue::push(AVFramePtr frame) {
  AVFramePtr oldest;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stop) {
      return false;
    }
    // With capacity 3 and A, B, C waiting, pushing D moves A out and leaves B, C, D.
    if (m_frames.size() >= m_capacity) {
      oldest = std::move(m_frames.front());
      m_frames.pop_front();
      ++m_dropped;
    }
    m_frames.push_back(std::move(frame));
  }
  m_condition.notify_one();
  // The dropped frame is freed here, outside the lock.
  return true;
}

AVFramePtr FrameQueue::pop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_condition.wait(lock, [this] { return m_stop || !m_frames.empty(); });
  // Tested before the frames, so a stop wins over a non-empty queue.
  if (m_stop) {
    return nullptr;
  }
  AVFramePtr frame = std::move(m_frames.front());
  m_frames.pop_front();
  return frame;
}

void FrameQueue::stop() {
  std::deque<AVFramePtr> left;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
    left.swap(m_frames);
  }
  m_condition.notify_all();
}

bool FrameQueue::stopped() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_stop;
}

size_t FrameQueue::size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_frames.size();
}

uint64_t FrameQueue::dropped() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_dropped;
}
