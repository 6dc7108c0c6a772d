#pragma once
#include <cstdint>
#include <vector>

#include "RenderTypes.h"

struct SwsContext;

namespace platform::render {

// Converts a YUY2 or NV12 picture to BGRA at another size (libswscale, bilinear, limited-range BT.601 like
// the other paths). In two steps, because each has a vector path and the one-step conversion has none:
// scaled in YUV to planar 4:2:0 at the target size, then turned into BGRA at that size. Contexts and the
// planar picture are kept between calls, so drawing the same sizes again allocates nothing. One thread
// at a time.
class YuvScaler {
 public:
  YuvScaler() = default;
  ~YuvScaler();
  YuvScaler(const YuvScaler&) = delete;
  YuvScaler& operator=(const YuvScaler&) = delete;

  // The picture (NV12's chroma at bits + pitch x height) into toWidth x toHeight pixels at bgra, rows
  // stride bytes apart. The vector loops work in blocks of up to 32 pixels: rows of the source and of bgra
  // must have room up to the next 32-pixel block, and each buffer one spare row after its last.
  // False when a size is empty or a conversion cannot be made.
  bool scale(SurfaceFormat format, const uint8_t* bits, int32_t pitch, int32_t width, int32_t height, uint8_t* bgra,
             int32_t stride, int32_t toWidth, int32_t toHeight);

 private:
  SwsContext* m_toPlanar = nullptr;
  SwsContext* m_toBgra = nullptr;
  std::vector<uint8_t> m_planar;
};

}  // namespace platform::render
