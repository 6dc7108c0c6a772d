#pragma once
#include <cstdint>

namespace platform {

// Milliseconds on the monotonic clock, wrapping at 2^32 like the classic tick counter.
uint32_t tickCount();
// The same clock, not wrapping.
uint64_t tickCount64();

}  // namespace platform
