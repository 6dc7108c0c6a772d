#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

extern "C" {
#include <libavutil/frame.h>
}

#include "FrameBufferReuse.h"

struct AVFrameDeleter {
  void operator()(AVFrame* frame) const {
    if (frame != nullptr) {
      FrameBufferReuse::released(*frame);
    }
    av_frame_free(&frame);
  }
};
using AVFramePtr = std::unique_ptr<AVFrame, AVFrameDeleter>;

// A one-slot hand-off of preview frames from the decoder's thread to the window thread: the newest
// frame wins, so the preview never lags behind the stream, and replaced frames are counted. Thread-safe.
class PreviewFrameMailbox {
 public:
  // Keeps a new reference to the frame (a copy when it is not reference counted), replacing a frame
  // that was not taken yet. Returns true when the box was empty, i.e. the consumer needs a wake-up.
  bool put(const AVFrame* frame);
  // The pending frame, or null.
  AVFramePtr take();
  void clear();
  uint64_t dropped() const;

 private:
  mutable std::mutex m_mutex;
  AVFramePtr m_pending;
  uint64_t m_dropped = 0;
};
