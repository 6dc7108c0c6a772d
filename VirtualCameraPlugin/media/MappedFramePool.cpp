/*
 * Builds video frames on an FFmpeg buffer pool whose buffers come from anonymous memory mappings.
 * create works out the byte size of one picture, and frame later takes a buffer of that size and
 * points the planes into it, so both must use the same size, format and alignment. A buffer goes
 * back to the pool with the last reference to it; it is unmapped only after the pool itself has
 * been given up.
 */
#include "MappedFramePool.h"

#include <sys/mman.h>

#include <cstdint>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
}

namespace {

// Row starts aligned for SIMD, and a tail that SIMD reads past a plane's end may touch.
constexpr int kAlign = 64;
constexpr size_t kTail = 64;

// munmap needs the length of the mapping, so it travels in the callback's opaque pointer instead
// of in a record of its own.
void unmap(void* size, uint8_t* data) { ::munmap(data, reinterpret_cast<uintptr_t>(size)); }

AVBufferRef* mapBuffer(size_t size) {
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) {
    return nullptr;
  }
  AVBufferRef* buffer =
      av_buffer_create(static_cast<uint8_t*>(data), size, unmap, reinterpret_cast<void*>(uintptr_t{size}), 0);
  // On failure av_buffer_create has not taken the memory over, so the mapping has to be undone
  // here.
  if (buffer == nullptr) {
    ::munmap(data, size);
  }
  return buffer;
}

}  // namespace

std::unique_ptr<MappedFramePool> MappedFramePool::create(int width, int height, int format) {
  const int size = av_image_get_buffer_size(static_cast<AVPixelFormat>(format), width, height, kAlign);
  if (size <= 0) {
    return nullptr;
  }
  // For 1920x1080 planar 4:2:0 the rows are 1920 and 960 bytes, both multiples of 64, which makes
  // 3110400 bytes and 3110464 with the tail.
  AVBufferPool* pool = av_buffer_pool_init(static_cast<size_t>(size) + kTail, mapBuffer);
  if (pool == nullptr) {
    return nullptr;
  }
  return std::make_unique<MappedFramePool>(Tag{}, width, height, format, pool);
}

MappedFramePool::MappedFramePool(Tag, int width, int height, int format, AVBufferPool* pool)
    : m_width(width), m_height(height), m_format(format), m_pool(pool) {}

// FFmpeg frees the pool's buffers as the last frames holding them go.
MappedFramePool::~MappedFramePool() { av_buffer_pool_uninit(&m_pool); }

bool MappedFramePool::fits(int width, int height, int format) const {
  return width == m_width && height == m_height && format == m_format;
}

AVFramePtr MappedFramePool::frame() {
  AVFramePtr frame(av_frame_alloc());
  if (!frame) {
    return nullptr;
  }
  // The frame owns this reference from here on, so the early returns below lose nothing. A reused
  // buffer still holds its former picture.
  frame->buf[0] = av_buffer_pool_get(m_pool);
  if (frame->buf[0] == nullptr) {
    return nullptr;
  }
  frame->width = m_width;
  frame->height = m_height;
  frame->format = m_format;
  if (av_image_fill_arrays(frame->data, frame->linesize, frame->buf[0]->data, static_cast<AVPixelFormat>(m_format),
                           m_width, m_height, kAlign) < 0) {
    return nullptr;
  }
  return frame;
}
