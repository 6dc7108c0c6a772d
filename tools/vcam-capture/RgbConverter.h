#pragma once
#include <cstdint>
#include <vector>

#include "FrameView.h"

// Turns a received picture into 8-bit RGB (rows of R, G, B without padding) for saving as PNG. YUV is
// read as video-range BT.601, what cameras and FFmpeg assume for untagged SD and webcam video.
class RgbConverter {
 public:
  static std::vector<uint8_t> toRgb(const FrameView& frame);
};
