#pragma once
#include <cstddef>
#include <cstdint>

#include "MediaBuffer.h"
#include "MediaType.h"

namespace platform::mft {

struct OutputStreamInfo {
  // Bytes an output buffer needs for one picture of the current output type (0 before the first
  // stream change, while the picture size is not known).
  size_t sampleSize = 0;
};

// One H.264 decoder with one input and one output stream. The caller sets the input type (video,
// H.264), picks an output type from the offered ones, then alternates processInput and processOutput.
// Output pictures are IYUV (planar 4:2:0: Y, then U, then V, one after the other) at the output type's
// default stride for Y and half of it for U and V.
// Not thread-safe: one thread at a time (the decoding thread) calls it.
class DecoderTransform {
 public:
  virtual ~DecoderTransform() = default;

  virtual MftStatus setLowLatencyMode(bool enabled) = 0;
  virtual MftStatus setInputType(const MediaType& type) = 0;
  // The output type offered at index 0, 1, ...; MFT_E_NO_MORE_TYPES past the last one.
  virtual MftStatus getOutputAvailableType(uint32_t index, MediaType* type) = 0;
  virtual MftStatus setOutputType(const MediaType& type) = 0;
  virtual MftStatus getOutputStreamInfo(OutputStreamInfo* info) = 0;

  // Takes one access unit (copied). An empty or absent buffer marks the end of the stream: what the
  // decoder holds back then comes out of the following processOutput calls.
  virtual MftStatus processInput(const MediaSample& sample) = 0;
  // Writes at most one picture into the sample's buffer and sets its current length and time; or, when
  // the sample lends a target of the picture's size, into that target (sample->inTarget).
  // MFT_E_NEED_MORE_INPUT: no picture yet. MFT_E_STREAM_CHANGE: the picture format is new or has
  // changed; the offered output types now carry the frame size and stride, an output type must be set
  // again, and the held picture comes out of a later call.
  virtual MftStatus processOutput(MediaSample* sample) = 0;
};

}  // namespace platform::mft
