/*
 * Computes each pixel from the frame number and picture size alone, so equal inputs give equal
 * pictures. draw() derives one Layout per frame, then asks colourAt() for each luma pixel and
 * chroma sample. It paints the whole picture, so a stamp must be written after it.
 */
#include "TestPattern.h"

#include <cstddef>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace {
struct Yuv {
  uint8_t y;
  uint8_t u;
  uint8_t v;
};

// 75% colour bars in limited-range BT.601.
constexpr Yuv kBars[8] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                          {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};
constexpr Yuv kSquare = {210, 16, 146};
constexpr int kBarStep = 8;
constexpr int kSquareStepX = 6;
constexpr int kSquareStepY = 4;

struct Layout {
  int width;
  int height;
  int shift;
  int squareSize;
  int squareX;
  int squareY;

  Layout(int w, int h, uint32_t frameNumber) : width(w), height(h) {
    // The product is taken in 64 bits because a large frame number times 8 overflows 32. At width
    // 1280, frame 200 gives 1600 % 1280 = 320.
    shift = static_cast<int>((static_cast<uint64_t>(frameNumber) * kBarStep) % static_cast<uint64_t>(w));
    squareSize = h / 4;
    squareX =
        static_cast<int>((static_cast<uint64_t>(frameNumber) * kSquareStepX) % static_cast<uint64_t>(w - squareSize));
    squareY =
        static_cast<int>((static_cast<uint64_t>(frameNumber) * kSquareStepY) % static_cast<uint64_t>(h - squareSize));
  }

  Yuv colourAt(int x, int y) const {
    if (x >= squareX && x < squareX + squareSize && y >= squareY && y < squareY + squareSize) {
      return kSquare;
    }
    // At width 1280 and shift 320, x = 100 gives 420 * 8 / 1280 = bar 2, and x = 960 wraps to bar
    // 0.
    return kBars[((x + shift) % width) * 8 / width];
  }
};
}  // namespace

bool TestPattern::draw(AVFrame& frame, uint32_t frameNumber) {
  if (frame.format != AV_PIX_FMT_YUV420P || frame.width < 16 || frame.height < 16 || frame.data[0] == nullptr ||
      frame.data[1] == nullptr || frame.data[2] == nullptr) {
    return false;
  }
  const Layout layout(frame.width, frame.height, frameNumber);
  for (int y = 0; y < frame.height; ++y) {
    uint8_t* luma = frame.data[0] + static_cast<std::ptrdiff_t>(y) * frame.linesize[0];
    for (int x = 0; x < frame.width; ++x) {
      luma[x] = layout.colourAt(x, y).y;
    }
  }
  for (int y = 0; y < (frame.height + 1) / 2; ++y) {
    uint8_t* u = frame.data[1] + static_cast<std::ptrdiff_t>(y) * frame.linesize[1];
    uint8_t* v = frame.data[2] + static_cast<std::ptrdiff_t>(y) * frame.linesize[2];
    for (int x = 0; x < (frame.width + 1) / 2; ++x) {
      // Each chroma sample takes the top left pixel of its 2x2 block. Rounding up covers odd
      // sizes: width 17 has 9 samples, the last from x = 16.
      const Yuv colour = layout.colourAt(2 * x, 2 * y);
      u[x] = colour.u;
      v[x] = colour.v;
    }
  }
  return true;
}
