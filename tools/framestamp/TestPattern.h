#pragma once
#include <cstdint>

struct AVFrame;

// The phone simulator's picture: eight colour bars that scroll sideways and a square that moves across them,
// different in every frame so that an encoder has motion to code. Stateless; any thread.
class TestPattern {
 public:
  // Paints frame `frameNumber` into a YUV420P frame of any size (at least 16 x 16). The top band is left to
  // FrameStamp::write. False, with the frame untouched, for another format or a smaller frame.
  static bool draw(AVFrame& yuv420p, uint32_t frameNumber);
};
