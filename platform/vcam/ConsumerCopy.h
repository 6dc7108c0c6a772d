#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::vcam {

namespace detail {

#if defined(__x86_64__)
// Copies whole blocks of four vectors with streaming stores from an aligned destination on; the caller
// copies the head before and the tail after. Returns the bytes done.
inline size_t streamBlocksSse2(uint8_t* destination, const uint8_t* source, size_t size) {
  size_t done = 0;
  for (; done + 64 <= size; done += 64) {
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
  return done;
}

__attribute__((target("avx2"))) inline size_t streamBlocksAvx2(uint8_t* destination, const uint8_t* source,
                                                               size_t size) {
  size_t done = 0;
  for (; done + 128 <= size; done += 128) {
    const auto* from = reinterpret_cast<const __m256i*>(source + done);
    auto* to = reinterpret_cast<__m256i*>(destination + done);
    const __m256i a = _mm256_loadu_si256(from);
    const __m256i b = _mm256_loadu_si256(from + 1);
    const __m256i c = _mm256_loadu_si256(from + 2);
    const __m256i d = _mm256_loadu_si256(from + 3);
    _mm256_stream_si256(to, a);
    _mm256_stream_si256(to + 1, b);
    _mm256_stream_si256(to + 2, c);
    _mm256_stream_si256(to + 3, d);
  }
  return done;
}

inline bool hasAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

}  // namespace detail

#if defined(__x86_64__)
// The width of the streaming stores; copyForConsumer takes the widest the processor has.
enum class StreamStores { Sse2, Avx2 };

inline void streamCopy(uint8_t* destination, const uint8_t* source, size_t size, StreamStores stores) {
  const size_t alignment = stores == StreamStores::Avx2 ? 32 : 16;
  size_t head = (alignment - (reinterpret_cast<uintptr_t>(destination) & (alignment - 1))) & (alignment - 1);
  head = head < size ? head : size;
  std::memcpy(destination, source, head);
  size_t done = head;
  done += stores == StreamStores::Avx2 ? detail::streamBlocksAvx2(destination + done, source + done, size - done)
                                       : detail::streamBlocksSse2(destination + done, source + done, size - done);
  _mm_sfence();
  std::memcpy(destination + done, source + done, size - done);
}
#endif

// A picture written for the consumer, on another core and often in another process: streaming stores
// skip reading each destination line in first (a buffer the consumer read last lives in its cache). Into a
// pool of 4 MB buffers that a consumer reads between writes (bench_vcam_delivery), 32-byte streaming stores
// took 0.45 to 0.6 of glibc's memcpy's time here, 16-byte ones 0.55 to 0.75, plain stores 0.9 to 1.2. The
// caller queues the buffer after this returns; the fence orders the stores before that.
inline void copyForConsumer(uint8_t* destination, const uint8_t* source, size_t size) {
#if defined(__x86_64__)
  streamCopy(destination, source, size, detail::hasAvx2() ? StreamStores::Avx2 : StreamStores::Sse2);
#else
  std::memcpy(destination, source, size);
#endif
}

}  // namespace platform::vcam
