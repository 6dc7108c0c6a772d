/*
 * Converts a picture row by row, stepping through the source by its strides and through the output
 * without gaps. The format picks how each pixel's samples are found; the three YUV layouts then
 * share one integer conversion, while BGR only swaps bytes.
 */
#include "RgbConverter.h"

#include <algorithm>

namespace {

uint8_t clamp(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// The factors are scaled by 256; adding 128 rounds before the shift. Neutral white, y 235 with u
// and v 128, gives 298 * 219 + 128 = 65390, and 65390 >> 8 is 255.
void yuvToRgb(int y, int u, int v, uint8_t* out) {
  const int c = 298 * (y - 16);
  const int d = u - 128;
  const int e = v - 128;
  out[0] = clamp((c + 409 * e + 128) >> 8);
  out[1] = clamp((c - 100 * d - 208 * e + 128) >> 8);
  out[2] = clamp((c + 516 * d + 128) >> 8);
}

}  // namespace

std::vector<uint8_t> RgbConverter::toRgb(const FrameView& frame) {
  std::vector<uint8_t> rgb(static_cast<size_t>(frame.width) * frame.height * 3);
  for (uint32_t row = 0; row < frame.height; ++row) {
    uint8_t* out = rgb.data() + static_cast<size_t>(row) * frame.width * 3;
    const uint8_t* line = frame.planes[0] + static_cast<size_t>(row) * frame.strides[0];
    switch (frame.format) {
      case CaptureFormat::Yuy2:
        for (size_t x = 0; x < frame.width; ++x) {
          // Four bytes carry two pixels with shared chroma: x = 3 takes the second group, luma
          // byte 2.
          const uint8_t* pair = line + (x / 2) * 4;
          yuvToRgb(pair[(x % 2) * 2], pair[1], pair[3], out + x * 3);
        }
        break;
      case CaptureFormat::Nv12: {
        // Two rows share a chroma row, and two pixels a U, V pair: x = 5 reads bytes 4 and 5.
        const uint8_t* chroma = frame.planes[1] + static_cast<size_t>(row / 2) * frame.strides[1];
        for (size_t x = 0; x < frame.width; ++x) {
          yuvToRgb(line[x], chroma[(x / 2) * 2], chroma[(x / 2) * 2 + 1], out + x * 3);
        }
        break;
      }
      case CaptureFormat::I420: {
        const uint8_t* u = frame.planes[1] + static_cast<size_t>(row / 2) * frame.strides[1];
        const uint8_t* v = frame.planes[2] + static_cast<size_t>(row / 2) * frame.strides[2];
        for (size_t x = 0; x < frame.width; ++x) {
          yuvToRgb(line[x], u[x / 2], v[x / 2], out + x * 3);
        }
        break;
      }
      case CaptureFormat::Bgr:
        for (size_t x = 0; x < frame.width; ++x) {
          out[x * 3] = line[x * 3 + 2];
          out[x * 3 + 1] = line[x * 3 + 1];
          out[x * 3 + 2] = line[x * 3];
        }
        break;
    }
  }
  return rgb;
}
