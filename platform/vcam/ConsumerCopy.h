#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::vcam {

// A picture written for the consumer, on another core and often in another process: streaming stores
// skip reading each destination line in first (a buffer the consumer read last lives in its cache), about
// twice as fast as a plain copy for a picture of megabytes. The caller queues the buffer after this returns;
// the fence orders the stores before that.
inline void copyForConsumer(uint8_t* destination, const uint8_t* source, size_t size) {
#if defined(__SSE2__)
  constexpr size_t kBlock = 64;
  size_t head = (16 - (reinterpret_cast<uintptr_t>(destination) & 15)) & 15;
  head = head < size ? head : size;
  std::memcpy(destination, source, head);
  size_t done = head;
  for (; done + kBlock <= size; done += kBlock) {
    const auto* from = reinterpret_cast<const __m128i*>(source + done);
    auto* to = reinterpret_cast<__m128i*>(destination + done);
    const __m128i a = _mm_loadu_si128(from);
    const __m128i b = _mm_loadu_si128(from + 1);
    const __m128i c = _mm_loadu_si128(from + 2);
    const __m128i d = _mm_loadu_si128(from + 3);
    _mm_stream_si128(to, a);
    _mm_stream_si128(to + 1, b);
    _mm_stream_si128(to + 2, c);
    _mm_stream_si128(to + 3, d);
  }
  _mm_sfence();
  std::memcpy(destination + done, source + done, size - done);
#else
  std::memcpy(destination, source, size);
#endif
}

}  // namespace platform::vcam
