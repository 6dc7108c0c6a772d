/*
 * Scales pictures into a bitmap, converting their pixels on the way. The BGR and YUV paths share
 * one nearest-neighbour loop and differ only in the function that fetches a source pixel; they
 * overwrite the target with opaque pixels. drawImage instead interpolates between four source
 * pixels and blends the result by its alpha. Target rectangles may reach outside the bitmap: they
 * are clipped, but scaling still follows the full rectangle, so the visible part does not shift.
 */
#include "PixelOps.h"

#include <algorithm>
#include <cstddef>

namespace platform::render {

namespace {

uint8_t clampByte(int32_t value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

uint32_t argbOf(uint8_t r, uint8_t g, uint8_t b) {
  return 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
}

void store(uint8_t* p, uint32_t argb) {
  p[0] = static_cast<uint8_t>(argb);
  p[1] = static_cast<uint8_t>(argb >> 8);
  p[2] = static_cast<uint8_t>(argb >> 16);
  p[3] = static_cast<uint8_t>(argb >> 24);
}

// Visits the destination pixels of `to` inside dst with the source column and row nearest to each
// (x * width / toWidth, stepped along without a division per pixel: the preview's software paths run
// this for every pixel of every frame).
template <typename Sample>
void stretchNearest(int32_t width, int32_t height, Bitmap& dst, const Rect& to, Sample sample) {
  const int32_t toWidth = to.width();
  const int32_t toHeight = to.height();
  if (width <= 0 || height <= 0 || toWidth <= 0 || toHeight <= 0) {
    return;
  }
  const int32_t left = std::max(to.left, 0);
  const int32_t right = std::min(to.right, dst.width());
  const int32_t top = std::max(to.top, 0);
  const int32_t bottom = std::min(to.bottom, dst.height());
  if (left >= right) {
    return;
  }
  // Stepping starts at the clipped left edge, so the column and remainder are worked out there
  // once, in 64 bits because the product can exceed 32.
  const int64_t firstNumerator = static_cast<int64_t>(left - to.left) * width;
  const auto firstColumn = static_cast<int32_t>(firstNumerator / toWidth);
  const auto firstRemainder = static_cast<int32_t>(firstNumerator % toWidth);
  const int32_t wholeStep = width / toWidth;
  const int32_t partStep = width % toWidth;
  for (int32_t y = top; y < bottom; ++y) {
    const int32_t sy = static_cast<int32_t>(static_cast<int64_t>(y - to.top) * height / toHeight);
    uint8_t* out = dst.row(y) + static_cast<size_t>(left) * 4;
    int32_t sx = firstColumn;
    int32_t remainder = firstRemainder;
    for (int32_t x = left; x < right; ++x, out += 4) {
      store(out, sample(sx, sy));
      sx += wholeStep;
      remainder += partStep;
      // partStep is below toWidth, so one carry per pixel is enough. For width 5 and toWidth 3 the
      // steps are 1 and 2, and the columns visited are 0, 1 and 3.
      if (remainder >= toWidth) {
        remainder -= toWidth;
        ++sx;
      }
    }
  }
}

}  // namespace

// Fixed-point conversion from limited-range YUV, with factors scaled by 256 and 128 added to
// round. With neutral chroma, y = 16 gives 0 and y = 235 gives 65390 >> 8 = 255; y = 255 gives
// 278, which clampByte cuts to 255.
uint32_t yuvToArgb(int32_t y, int32_t u, int32_t v) {
  const int32_t c = y - 16;
  const int32_t d = u - 128;
  const int32_t e = v - 128;
  return argbOf(clampByte((298 * c + 409 * e + 128) >> 8), clampByte((298 * c - 100 * d - 208 * e + 128) >> 8),
                clampByte((298 * c + 516 * d + 128) >> 8));
}

void stretchBgr24(const uint8_t* src, int32_t lineSize, int32_t width, int32_t height, Bitmap& dst, const Rect& to) {
  if (src == nullptr) {
    return;
  }
  stretchNearest(width, height, dst, to, [&](int32_t sx, int32_t sy) {
    // lineSize is signed, so a negative one reads rows stored bottom-up when src points at the top
    // row.
    const uint8_t* p = src + static_cast<std::ptrdiff_t>(sy) * lineSize + static_cast<std::ptrdiff_t>(sx) * 3;
    return argbOf(p[2], p[1], p[0]);
  });
}

void stretchYuv(SurfaceFormat format, const uint8_t* bits, int32_t pitch, int32_t width, int32_t height, Bitmap& dst,
                const Rect& to) {
  if (bits == nullptr) {
    return;
  }
  if (format == SurfaceFormat::YUY2) {
    stretchNearest(width, height, dst, to, [&](int32_t sx, int32_t sy) {
      // Four bytes hold two pixels as Y0 U Y1 V. Column 5 uses the group at byte 8 and, being odd,
      // takes its luma from pair[2].
      const uint8_t* pair = bits + static_cast<std::ptrdiff_t>(sy) * pitch + static_cast<std::ptrdiff_t>(sx / 2) * 4;
      return yuvToArgb((sx & 1) != 0 ? pair[2] : pair[0], pair[1], pair[3]);
    });
  } else {
    // Every other format is read as NV12, with the chroma rows directly after height luma rows and
    // at the same pitch.
    stretchNv12(bits, pitch, bits + static_cast<std::ptrdiff_t>(pitch) * height, pitch, width, height, dst, to);
  }
}

void stretchNv12(const uint8_t* luma, int32_t lumaPitch, const uint8_t* chroma, int32_t chromaPitch, int32_t width,
                 int32_t height, Bitmap& dst, const Rect& to) {
  if (luma == nullptr || chroma == nullptr) {
    return;
  }
  stretchNearest(width, height, dst, to, [&](int32_t sx, int32_t sy) {
    // Each U, V pair serves a 2x2 block: pixel (5, 3) takes the pair at byte 4 of chroma row 1.
    const uint8_t* uv =
        chroma + static_cast<std::ptrdiff_t>(sy / 2) * chromaPitch + static_cast<std::ptrdiff_t>(sx / 2) * 2;
    return yuvToArgb(luma[static_cast<std::ptrdiff_t>(sy) * lumaPitch + sx], uv[0], uv[1]);
  });
}

void drawImage(const uint8_t* bgra, int32_t stride, int32_t width, int32_t height, Bitmap& dst, const Rect& to) {
  const int32_t toWidth = to.width();
  const int32_t toHeight = to.height();
  if (bgra == nullptr || width <= 0 || height <= 0 || toWidth <= 0 || toHeight <= 0) {
    return;
  }
  const int32_t left = std::max(to.left, 0);
  const int32_t right = std::min(to.right, dst.width());
  const int32_t top = std::max(to.top, 0);
  const int32_t bottom = std::min(to.bottom, dst.height());
  auto at = [&](int32_t x, int32_t y) {
    return bgra + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * 4;
  };
  for (int32_t y = top; y < bottom; ++y) {
    // Sample at pixel centres, in 1/256 steps.
    const int64_t fy =
        std::max<int64_t>(((2 * (y - to.top) + 1) * int64_t{height} * 256) / (int64_t{2} * toHeight) - 128, 0);
    const int32_t y0 = std::min(static_cast<int32_t>(fy >> 8), height - 1);
    const int32_t y1 = std::min(y0 + 1, height - 1);
    const int32_t wy = static_cast<int32_t>(fy & 255);
    uint8_t* out = dst.row(y) + static_cast<size_t>(left) * 4;
    for (int32_t x = left; x < right; ++x, out += 4) {
      // Doubling a width of 2 to 4 gives 0, 64, 192 and 320: the first is raised from -64, and the
      // last means column 1 with weight 64, where x1 is held at the edge.
      const int64_t fx =
          std::max<int64_t>(((2 * (x - to.left) + 1) * int64_t{width} * 256) / (int64_t{2} * toWidth) - 128, 0);
      const int32_t x0 = std::min(static_cast<int32_t>(fx >> 8), width - 1);
      const int32_t x1 = std::min(x0 + 1, width - 1);
      const int32_t wx = static_cast<int32_t>(fx & 255);
      int32_t sample[4];
      for (int c = 0; c < 4; ++c) {
        const int32_t topMix = at(x0, y0)[c] * (256 - wx) + at(x1, y0)[c] * wx;
        const int32_t bottomMix = at(x0, y1)[c] * (256 - wx) + at(x1, y1)[c] * wx;
        // The weights of the two directions multiply to a total of 65536, so adding half of that
        // before the shift rounds to nearest.
        sample[c] = (topMix * (256 - wy) + bottomMix * wy + 32768) >> 16;
      }
      const int32_t alpha = sample[3];
      for (int c = 0; c < 3; ++c) {
        // The source colour is not premultiplied, so it is weighted by alpha here: 200 at alpha
        // 128 over 100 gives 38427 / 255 = 150. Alpha 0 leaves the target unchanged and 255
        // replaces it.
        out[c] = static_cast<uint8_t>((sample[c] * alpha + out[c] * (255 - alpha) + 127) / 255);
      }
      out[3] = static_cast<uint8_t>(alpha + (out[3] * (255 - alpha) + 127) / 255);
    }
  }
}

}  // namespace platform::render
