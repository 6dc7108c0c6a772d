#pragma once
#include <cstdint>

// The stream decoder. For now only its process-wide supported-format mask exists: bit 0 H.264,
// bit 1 H.265; 0 until the first decoder is constructed.
class IpCameraVideoDecoder {
 public:
  static uint32_t supportedMediaFormat();
};
