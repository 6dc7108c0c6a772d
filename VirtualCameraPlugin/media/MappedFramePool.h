#pragma once
#include <memory>

#include "PreviewFrameMailbox.h"

struct AVBufferPool;

// Frames of one size and pixel format whose pictures live in a few buffers reused frame after frame.
// Each buffer is mapped straight from the system: a picture never sits in a malloc arena, where freed
// MiBs may stay resident long after the session, and each buffer is unmapped once the pool and the last
// frame that uses it are gone (frames may outlive the pool). frame() may be called from any thread.
class MappedFramePool {
  struct Tag {};

 public:
  // Null for a size or format FFmpeg cannot lay out.
  static std::unique_ptr<MappedFramePool> create(int width, int height, int format);
  MappedFramePool(Tag, int width, int height, int format, AVBufferPool* pool);
  ~MappedFramePool();
  MappedFramePool(const MappedFramePool&) = delete;
  MappedFramePool& operator=(const MappedFramePool&) = delete;

  bool fits(int width, int height, int format) const;
  // A writable frame of the pool's size and format; null when no buffer can be had.
  AVFramePtr frame();

 private:
  const int m_width;
  const int m_height;
  const int m_format;
  AVBufferPool* m_pool;
};
