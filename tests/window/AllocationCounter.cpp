/*
 * Counts large allocations by standing in for the C allocator's entry points, which note the size
 * and pass the request on to glibc. A caller runs start, then stop, then reads the total, which
 * stays until the next start. The shared flag and total are atomic because allocations can come
 * from several threads at once. Sanitized builds leave the replacements out, so the total stays
 * zero.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VC_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VC_TEST_SANITIZED 1
#endif

namespace {
std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_large{0};
}  // namespace

#ifndef VC_TEST_SANITIZED
namespace {
// The limit itself counts: 65536 bytes is noted, 65535 is not. An allocation in here would come
// back through malloc and recurse.
void note(size_t bytes) {
  if (bytes >= AllocationCounter::kLarge && g_counting.load(std::memory_order_relaxed)) {
    g_large.fetch_add(1, std::memory_order_relaxed);
  }
}
}  // namespace

// glibc lets a program replace its allocator; the replacement hands every call on to glibc's own.
extern "C" {
void* __libc_malloc(size_t bytes);
void* __libc_calloc(size_t count, size_t bytes);
void* __libc_realloc(void* block, size_t bytes);
void* __libc_memalign(size_t alignment, size_t bytes);
void __libc_free(void* block);

void* malloc(size_t bytes) noexcept {
  note(bytes);
  return __libc_malloc(bytes);
}
void* calloc(size_t count, size_t bytes) noexcept {
  note(count * bytes);
  return __libc_calloc(count, bytes);
}
void* realloc(void* block, size_t bytes) noexcept {
  note(bytes);
  return __libc_realloc(block, bytes);
}
void free(void* block) noexcept { __libc_free(block); }
void* memalign(size_t alignment, size_t bytes) noexcept {
  note(bytes);
  return __libc_memalign(alignment, bytes);
}
void* aligned_alloc(size_t alignment, size_t bytes) noexcept {
  note(bytes);
  return __libc_memalign(alignment, bytes);
}
int posix_memalign(void** block, size_t alignment, size_t bytes) noexcept {
  note(bytes);
  void* made = __libc_memalign(alignment, bytes);
  // Failure is reported by the return value, and the caller's pointer keeps what it held.
  if (made == nullptr) {
    return ENOMEM;
  }
  *block = made;
  return 0;
}
}
#endif

bool AllocationCounter::available() {
#ifdef VC_TEST_SANITIZED
  return false;
#else
  return true;
#endif
}

void AllocationCounter::start() {
  // Cleared before counting opens, so that no block noted early is wiped out.
  g_large = 0;
  g_counting = true;
}

void AllocationCounter::stop() { g_counting = false; }

uint64_t AllocationCounter::largeAllocations() { return g_large.load(); }
