#pragma once
#include <cstdint>
#include <optional>

struct AVFrame;

// A frame number and a send time (CLOCK_MONOTONIC microseconds: sender and reader share the machine) drawn
// into the top of a picture as a band of black and white cells, so that a consumer of the virtual camera can
// check order and measure latency end to end.
//
// The band spans the picture's full width and is three cells high; a cell is 1/64 of the width, square.
// Row 0 is all white (the guard: it tells the reader where the picture's left, right and top edges are, so
// the band is found in a letterboxed or pillarboxed frame and at any scale). Rows 1 and 2 carry 128 bits,
// MSB first: sync byte 0xB1, frame number (32), send time (64), CRC-16 (CCITT) of those 12 bytes, tail
// byte 0x4E. Cells are large and of full contrast so they survive H.264 at streaming quality and scaling
// down to half size; a read that does not check out in full is "no stamp", never a wrong number.
//
// All functions are stateless and may be called from any thread.
class FrameStamp {
 public:
  struct Value {
    uint32_t frameNumber = 0;
    uint64_t sendTimeUs = 0;
    bool operator==(const Value&) const = default;
  };

  // A picture in memory: FFmpeg pixel format number (YUV420P, NV12, YUYV422 or BGR24), size and planes.
  struct Image {
    int format = -1;
    int width = 0;
    int height = 0;
    const uint8_t* data[3] = {};
    int linesize[3] = {};
  };
  static Image imageOf(const AVFrame& frame);

  static constexpr int kColumns = 64;
  static constexpr int kRows = 3;
  // The narrowest picture the band fits in (two pixels a cell).
  static constexpr int kMinWidth = 2 * kColumns;

  // Rows at the top of a picture of this width that the band covers.
  static int bandHeight(int pictureWidth);

  // Draws the band into a YUV420P frame (luma black 16 / white 235, neutral chroma). False, with the frame
  // untouched, when it is not YUV420P, narrower than kMinWidth or lower than the band.
  static bool write(AVFrame& yuv420p, const Value& value);

  // Finds and reads the band in a frame of any of the four formats, with black bars around the picture or
  // without. Empty when there is no stamp or it is damaged.
  static std::optional<Value> read(const AVFrame& frame);
  static std::optional<Value> read(const Image& image);

  // Now on CLOCK_MONOTONIC in microseconds, the clock of sendTimeUs.
  static uint64_t nowUs();
};
