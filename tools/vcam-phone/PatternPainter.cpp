/*
 * Paints one test picture in a fixed order: pattern, flash, tint, stamp. The stamp comes last and
 * takes its time only then, so the time spent painting does not count as latency.
 */
#include "PatternPainter.h"

#include <algorithm>

#include "FrameStamp.h"
#include "TestPattern.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace vcamphone {

bool PatternPainter::paint(AVFrame* frame, uint32_t frameNumber, const CameraLook& look) {
  if (!::TestPattern::draw(*frame, frameNumber)) {
    return false;
  }
  // Below the stamp's band only, so that the band keeps its full contrast.
  const int firstRow = FrameStamp::bandHeight(frame->width);
  if (look.flash) {
    for (int y = firstRow; y < frame->height; ++y) {
      uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
      for (int x = 0; x < frame->width; ++x) {
        // Capped at 235, the top of limited-range luma: 200 becomes 235, not 240, and no bright
        // value wraps round to dark.
        row[x] = static_cast<uint8_t>(std::min(235, row[x] + 40));
      }
    }
  }
  if (look.cameraId != 0) {
    // Rounded up so that no chroma row shared with the band is tinted: a band of 33 rows starts
    // the tint at chroma row 17, which is luma row 34.
    for (int y = (firstRow + 1) / 2; y < frame->height / 2; ++y) {
      uint8_t* row = frame->data[1] + static_cast<ptrdiff_t>(y) * frame->linesize[1];
      for (int x = 0; x < frame->width / 2; ++x) {
        row[x] = static_cast<uint8_t>(std::min(240, row[x] + 24));
      }
    }
  }
  return FrameStamp::write(*frame, FrameStamp::Value{frameNumber, FrameStamp::nowUs()});
}

}  // namespace vcamphone
