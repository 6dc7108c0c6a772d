#include "IpCameraVideoDecoder.h"

#include <atomic>

namespace {
std::atomic<uint32_t> g_supportedMediaFormat{0};
}  // namespace

uint32_t IpCameraVideoDecoder::supportedMediaFormat() { return g_supportedMediaFormat.load(); }
