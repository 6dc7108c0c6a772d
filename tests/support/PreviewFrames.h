#pragma once
// Frames for preview tests: colour bars in BGR24, YUYV422, NV12 and YUV420P with chosen (padded) line
// sizes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "platform/render/PixelOps.h"

struct TestFrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using TestFrame = std::unique_ptr<AVFrame, TestFrameDeleter>;

// Seven bars as (Y, U, V), limited range, and as BGR.
struct BarColour {
  uint8_t y, u, v;
  uint8_t b, g, r;
};
inline constexpr std::array<BarColour, 7> kBars{{
    {235, 128, 128, 255, 255, 255},  // white
    {210, 16, 146, 0, 255, 255},     // yellow
    {170, 166, 16, 255, 255, 0},     // cyan
    {145, 54, 34, 0, 255, 0},        // green
    {106, 202, 222, 255, 0, 255},    // magenta
    {81, 90, 240, 0, 0, 255},        // red
    {41, 240, 110, 255, 0, 0},       // blue
}};

inline int barAt(int x, int width) { return static_cast<int>(static_cast<int64_t>(x) * 7 / width); }

// The colour a bar shows after the format's way to the screen.
inline uint32_t barArgb(int bar, bool yuv) {
  const BarColour& c = kBars[static_cast<size_t>(bar)];
  return yuv ? platform::render::yuvToArgb(c.y, c.u, c.v) : (0xFF000000u | c.r << 16 | c.g << 8 | c.b);
}

// A frame whose planes have exactly the given line sizes (negative: rows bottom-up; YUV420P's two chroma
// planes both take lineSize1), filled with bars.
inline TestFrame makeBarsFrame(AVPixelFormat format, int width, int height, int lineSize0, int lineSize1 = 0) {
  TestFrame frame(av_frame_alloc());
  frame->format = format;
  frame->width = width;
  frame->height = height;
  const int planes = format == AV_PIX_FMT_NV12 ? 2 : format == AV_PIX_FMT_YUV420P ? 3 : 1;
  const int lineSizes[3] = {lineSize0, lineSize1, lineSize1};
  for (int p = 0; p < planes; ++p) {
    const int rows = p == 0 ? height : (height + 1) / 2;
    const int stride = lineSizes[p];
    const size_t bytes = static_cast<size_t>(stride < 0 ? -stride : stride) * static_cast<size_t>(rows);
    frame->buf[p] = av_buffer_alloc(bytes);
    // Padding is filled with a value no bar has, so that reading it shows.
    for (size_t i = 0; i < bytes; ++i) {
      frame->buf[p]->data[i] = 0x5A;
    }
    frame->linesize[p] = stride;
    frame->data[p] = stride < 0 ? frame->buf[p]->data + static_cast<size_t>(-stride) * static_cast<size_t>(rows - 1)
                                : frame->buf[p]->data;
  }
  for (int y = 0; y < height; ++y) {
    uint8_t* row = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
    for (int x = 0; x < width; ++x) {
      const BarColour& c = kBars[static_cast<size_t>(barAt(x, width))];
      if (format == AV_PIX_FMT_BGR24) {
        row[x * 3] = c.b;
        row[x * 3 + 1] = c.g;
        row[x * 3 + 2] = c.r;
      } else if (format == AV_PIX_FMT_YUYV422) {
        row[x * 2] = c.y;
        row[x * 2 + 1] = (x & 1) == 0 ? c.u : c.v;
      } else {
        row[x] = c.y;
      }
    }
  }
  if (format == AV_PIX_FMT_NV12) {
    for (int y = 0; y < (height + 1) / 2; ++y) {
      uint8_t* row = frame->data[1] + static_cast<std::ptrdiff_t>(y) * frame->linesize[1];
      for (int x = 0; x < (width + 1) / 2; ++x) {
        const BarColour& c = kBars[static_cast<size_t>(barAt(x * 2, width))];
        row[x * 2] = c.u;
        row[x * 2 + 1] = c.v;
      }
    }
  }
  if (format == AV_PIX_FMT_YUV420P) {
    for (int y = 0; y < (height + 1) / 2; ++y) {
      uint8_t* u = frame->data[1] + static_cast<std::ptrdiff_t>(y) * frame->linesize[1];
      uint8_t* v = frame->data[2] + static_cast<std::ptrdiff_t>(y) * frame->linesize[2];
      for (int x = 0; x < (width + 1) / 2; ++x) {
        const BarColour& c = kBars[static_cast<size_t>(barAt(x * 2, width))];
        u[x] = c.u;
        v[x] = c.v;
      }
    }
  }
  return frame;
}

// Distance of two colours: the largest difference of one channel.
inline int colourDistance(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    worst = std::max(worst, d < 0 ? -d : d);
  }
  return worst;
}
