#pragma once
#include <cstdint>

#include "PhoneStream.h"

struct AVFrame;

namespace vcamphone {

// Paints the simulated camera's picture into a YUV420P frame: the shared moving test pattern, tinted
// for the second camera and brightened by the flash, with the frame stamp (frame number and monotonic
// send time) on top, so that a receiver can check order and measure latency.
class PatternPainter {
 public:
  static bool paint(AVFrame* frame, uint32_t frameNumber, const CameraLook& look);
};

}  // namespace vcamphone
