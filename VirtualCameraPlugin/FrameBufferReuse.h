#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#if defined(__SANITIZE_THREAD__)
#define VC_FRAME_BUFFER_REUSE_EDGE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VC_FRAME_BUFFER_REUSE_EDGE 1
#endif
#endif
#ifdef VC_FRAME_BUFFER_REUSE_EDGE
#include <sanitizer/tsan_interface.h>
#endif

// Orders the last reads of a decoded frame's buffers, on whichever thread drops the frame, before the
// decoder writes into the same buffers again once libavcodec's pool hands them back. The pool's lock
// and reference counts already order them, but ThreadSanitizer cannot see either: libavutil is not
// built with it, and its calls into the lock are ignored so that its own internals are not reported.
// This states the same order where TSan can see it; in any other build both calls are empty.
class FrameBufferReuse {
 public:
  // Before a reference to the frame's buffers is dropped.
  static void released(const AVFrame& frame) {
    forEachBuffer(frame, [](void* data) { mark(data, true); });
  }
  // After the decoder took the frame's buffers, before it writes into them.
  static void reused(const AVFrame& frame) {
    forEachBuffer(frame, [](void* data) { mark(data, false); });
  }

 private:
  template <typename Mark>
  static void forEachBuffer(const AVFrame& frame, Mark markBuffer) {
#ifdef VC_FRAME_BUFFER_REUSE_EDGE
    for (const AVBufferRef* buffer : frame.buf) {
      if (buffer != nullptr) {
        markBuffer(buffer->data);
      }
    }
    for (int i = 0; i < frame.nb_extended_buf; ++i) {
      markBuffer(frame.extended_buf[i]->data);
    }
#else
    (void)frame;
    (void)markBuffer;
#endif
  }

  static void mark([[maybe_unused]] void* data, [[maybe_unused]] bool release) {
#ifdef VC_FRAME_BUFFER_REUSE_EDGE
    if (release) {
      __tsan_release(data);
    } else {
      __tsan_acquire(data);
    }
#endif
  }
};
