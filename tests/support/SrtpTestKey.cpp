/*
 * Draws 30 bytes from the system's random device and returns them as base64 text, 40 characters
 * long.
 */
#include "SrtpTestKey.h"

#include <cstdint>
#include <random>

extern "C" {
#include <libavutil/base64.h>
}

std::string randomSrtpKey() {
  std::random_device random;
  uint8_t bytes[30];
  for (uint8_t& byte : bytes) {
    byte = static_cast<uint8_t>(random());
  }
  char text[AV_BASE64_SIZE(sizeof bytes)];
  av_base64_encode(text, sizeof text, bytes, sizeof bytes);
  return text;
}
