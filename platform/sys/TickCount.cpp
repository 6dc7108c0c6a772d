/*
 * Derives both tick counts from one steady-clock reading; the 32-bit one keeps the low half.
 */
#include "TickCount.h"

#include <chrono>

namespace platform {

uint64_t tickCount64() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t tickCount() { return static_cast<uint32_t>(tickCount64()); }

}  // namespace platform
