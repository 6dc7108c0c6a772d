#pragma once
#include <cstdint>
#include <cstring>

#include "VcamTypes.h"

namespace platform::vcam {

// How every device answers a property read: values are little-endian 32-bit words, and a caller's
// buffer that is missing or too small gets kMoreData with the size it needs.
inline void putLittleEndian(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

inline Result copyPropertyValue(const uint8_t* value, uint32_t length, void* data, uint32_t size, uint32_t* returned) {
  if (returned != nullptr) {
    *returned = length;
  }
  if (data == nullptr || size < length) {
    return kMoreData;
  }
  std::memcpy(data, value, length);
  return kOk;
}

}  // namespace platform::vcam
