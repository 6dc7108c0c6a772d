#pragma once
#include <cstdint>

namespace platform::render {

// Result codes of the render layer, in the classic device-API numbering so that logs read the same on
// every backend. 0 is success; failures are negative as 32-bit values.
namespace RenderResult {
constexpr int32_t kOk = 0;
constexpr int32_t kDeviceLost = static_cast<int32_t>(0x88760868u);
constexpr int32_t kDeviceNotReset = static_cast<int32_t>(0x88760869u);
constexpr int32_t kInvalidCall = static_cast<int32_t>(0x8876086Cu);
constexpr int32_t kOutOfVideoMemory = static_cast<int32_t>(0x8876017Cu);
constexpr int32_t kWasStillDrawing = static_cast<int32_t>(0x8876021Cu);
constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);
}  // namespace RenderResult

constexpr uint32_t makeFourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// Formats of textures and plain surfaces. YUY2: one plane of Y0 U Y1 V. NV12: a Y plane, then at
// pitch x height an interleaved U V plane of half height, with the same pitch.
enum class SurfaceFormat : uint32_t {
  YUY2 = makeFourcc('Y', 'U', 'Y', '2'),
  NV12 = makeFourcc('N', 'V', '1', '2'),
};

// A locked picture: its first byte and the distance between rows (at least the row's bytes).
struct LockedRect {
  int32_t pitch = 0;
  uint8_t* bits = nullptr;
};

// Surface locks: return at once instead of waiting while the picture is in use.
constexpr uint32_t kLockDoNotWait = 0x4000;

// A vertex with its position already transformed to window pixels (x, y, z, 1/w), a diffuse colour
// and one pair of texture coordinates.
struct Vertex {
  float x = 0;
  float y = 0;
  float z = 0;
  float rhw = 1;
  uint32_t colour = 0xFFFFFFFF;
  float u = 0;
  float v = 0;
};
static_assert(sizeof(Vertex) == 28, "the quad's vertices are 28 bytes");

}  // namespace platform::render
