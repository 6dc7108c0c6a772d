#pragma once
#include <cstddef>
#include <cstdint>

// Counts the heap blocks of at least kLarge bytes that anything in this test program asks for (our code,
// FFmpeg, SDL, the C++ allocator: every allocation goes through the C allocator, which this program
// replaces), while counting is on. Not available under the sanitizers, which own the allocator.
class AllocationCounter {
 public:
  // Picture-sized: the smallest preview picture (320 x 180 YUY2) is larger.
  static constexpr size_t kLarge = 64 * 1024;

  static bool available();
  static void start();
  static void stop();
  static uint64_t largeAllocations();
};
