#include "PreviewFrameMailbox.h"

bool PreviewFrameMailbox::put(const AVFrame* frame) {
  if (frame == nullptr) {
    return false;
  }
  // Referencing (or copying) happens outside the lock: the window thread only waits for a pointer swap.
  AVFramePtr kept(av_frame_alloc());
  if (!kept || av_frame_ref(kept.get(), frame) < 0) {
    return false;
  }
  std::lock_guard<std::mutex> guard(m_mutex);
  const bool wasEmpty = !m_pending;
  if (!wasEmpty) {
    ++m_dropped;
  }
  m_pending.swap(kept);
  return wasEmpty;
}

AVFramePtr PreviewFrameMailbox::take() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return std::move(m_pending);
}

void PreviewFrameMailbox::clear() {
  AVFramePtr released;
  std::lock_guard<std::mutex> guard(m_mutex);
  released.swap(m_pending);
}

uint64_t PreviewFrameMailbox::dropped() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_dropped;
}
