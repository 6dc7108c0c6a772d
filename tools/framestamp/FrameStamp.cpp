/*
 * Draws a frame number and send time into a picture as black and white cells, and recovers them
 * from one. Writing puts the payload and its CRC between a sync and a tail byte, then paints these
 * 128 bits below a white guard row. Reading checks the image, finds the guard, derives the cell
 * size from its measured edges, samples the cells and verifies the bits. Both directions spell out
 * the same bit offsets (payload from 8, CRC from 104, tail at 120), so a layout change must touch
 * both.
 */
#include "FrameStamp.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace {
constexpr uint8_t kSync = 0xB1;
constexpr uint8_t kTail = 0x4E;
constexpr int kBits = 128;
constexpr int kPayloadBytes = 12;
constexpr uint8_t kBlack = 16;
constexpr uint8_t kWhite = 235;
// Midway between black and white both in limited-range luma (16..235) and in full-range RGB (0..255).
constexpr int kThreshold = 128;

using Bits = std::array<bool, kBits>;

// Works bit by bit from the top bit, with no final inversion. The nonzero start value makes
// leading zero bytes count, which matters because small frame numbers begin with them.
uint16_t crc16(const uint8_t* data, size_t size) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < size; ++i) {
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

// High byte first: frame number 258 becomes 0, 0, 1, 2. decodeBits rebuilds both numbers by
// shifting bytes in from the same end.
std::array<uint8_t, kPayloadBytes> payloadOf(const FrameStamp::Value& value) {
  std::array<uint8_t, kPayloadBytes> bytes{};
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<uint8_t>(value.frameNumber >> (24 - 8 * i));
  }
  for (int i = 0; i < 8; ++i) {
    bytes[4 + i] = static_cast<uint8_t>(value.sendTimeUs >> (56 - 8 * i));
  }
  return bytes;
}

// Highest bit first, so 0xB1 is stored as 1 0 1 1 0 0 0 1. The offset counts bits and must leave
// room for eight.
void putByte(Bits& bits, int offset, uint8_t byte) {
  for (int i = 0; i < 8; ++i) {
    bits[offset + i] = ((byte >> (7 - i)) & 1) != 0;
  }
}

uint8_t takeByte(const Bits& bits, int offset) {
  uint8_t byte = 0;
  for (int i = 0; i < 8; ++i) {
    byte = static_cast<uint8_t>((byte << 1) | (bits[offset + i] ? 1 : 0));
  }
  return byte;
}

// Cell edges in pixels of a picture `width` wide: edge k of the 64 columns, also used for rows (cells are square).
int cellEdge(int width, int k) { return (k * width + FrameStamp::kColumns / 2) / FrameStamp::kColumns; }

// Luma (or, for BGR24, a luma-like mean) of one pixel of a picture.
class LumaReader {
 public:
  // Keeps a reference to the image, not a copy, so the image must outlive the reader.
  explicit LumaReader(const FrameStamp::Image& image) : m_image(image) {}

  // Must pass before at() is called, because at() checks no bounds. The smallest accepted stride
  // follows the bytes per pixel: 1 for the planar formats, 2 for YUYV422 and 3 for BGR24.
  bool valid() const {
    if (m_image.width < FrameStamp::kMinWidth || m_image.height < 1 || m_image.data[0] == nullptr ||
        m_image.linesize[0] < 1) {
      return false;
    }
    switch (m_image.format) {
      case AV_PIX_FMT_YUV420P:
      case AV_PIX_FMT_NV12:
        return m_image.linesize[0] >= m_image.width;
      case AV_PIX_FMT_YUYV422:
        return m_image.linesize[0] >= 2 * m_image.width;
      case AV_PIX_FMT_BGR24:
        return m_image.linesize[0] >= 3 * m_image.width;
      default:
        return false;
    }
  }

  int width() const { return m_image.width; }
  int height() const { return m_image.height; }

  int at(int x, int y) const {
    const uint8_t* row = m_image.data[0] + static_cast<std::ptrdiff_t>(y) * m_image.linesize[0];
    switch (m_image.format) {
      case AV_PIX_FMT_YUYV422:
        // Luma sits in the even bytes of YUYV; the odd ones hold chroma.
        return row[static_cast<std::ptrdiff_t>(x) * 2];
      case AV_PIX_FMT_BGR24: {
        const uint8_t* pixel = row + static_cast<std::ptrdiff_t>(x) * 3;
        // The weights 1, 2, 1 add up to 4, so black stays 0 and white stays 255.
        return (pixel[0] + 2 * pixel[1] + pixel[2]) / 4;
      }
      default:
        return row[x];
    }
  }

  bool bright(int x, int y) const { return at(x, y) >= kThreshold; }

  // Mean over a square of radius `radius` around a pixel, clipped to the picture.
  int mean(int x, int y, int radius) const {
    // Clipping shrinks the sample at the borders: radius 1 at pixel (0, 0) averages 4 pixels
    // instead of 9. Radius 0 reads the single pixel.
    int sum = 0;
    int count = 0;
    for (int yy = std::max(0, y - radius); yy <= std::min(height() - 1, y + radius); ++yy) {
      for (int xx = std::max(0, x - radius); xx <= std::min(width() - 1, x + radius); ++xx) {
        sum += at(xx, yy);
        ++count;
      }
    }
    return count > 0 ? sum / count : 0;
  }

 private:
  const FrameStamp::Image& m_image;
};

// Where between a dark pixel and its bright neighbour the threshold is crossed, in picture coordinates
// (pixel i covers [i, i + 1)): the blur of scaling and coding spreads an edge over a pixel or two, and the
// cell grid is laid from these edges, so a pixel's worth of error here is a pixel at the far cell too.
double crossing(int darkIndex, int darkLuma, int brightLuma, int step) {
  // Interpolates between the two pixel centres. With dark pixel 9 at luma 16, its bright right
  // neighbour at 235 and step 1, the fraction is 112 / 219 = 0.51 and the edge lies at 10.01. Step
  // is -1 when the bright pixel has the lower index.
  const double fraction = brightLuma == darkLuma
                              ? 0.5
                              : static_cast<double>(kThreshold - darkLuma) / static_cast<double>(brightLuma - darkLuma);
  return darkIndex + 0.5 + step * std::clamp(fraction, 0.0, 1.0);
}

std::optional<FrameStamp::Value> decodeBits(const Bits& bits) {
  // The two fixed bytes turn away most unrelated patterns before the checksum is computed.
  if (takeByte(bits, 0) != kSync || takeByte(bits, 120) != kTail) {
    return std::nullopt;
  }
  std::array<uint8_t, kPayloadBytes> payload{};
  for (int i = 0; i < kPayloadBytes; ++i) {
    payload[i] = takeByte(bits, 8 + 8 * i);
  }
  const uint16_t crc = static_cast<uint16_t>((takeByte(bits, 104) << 8) | takeByte(bits, 112));
  if (crc != crc16(payload.data(), payload.size())) {
    return std::nullopt;
  }
  FrameStamp::Value value;
  for (int i = 0; i < 4; ++i) {
    value.frameNumber = (value.frameNumber << 8) | payload[i];
  }
  for (int i = 0; i < 8; ++i) {
    value.sendTimeUs = (value.sendTimeUs << 8) | payload[4 + i];
  }
  return value;
}
}  // namespace

// Borrows the plane pointers without taking a reference, so the result is usable only while the
// frame's buffers live.
FrameStamp::Image FrameStamp::imageOf(const AVFrame& frame) {
  Image image;
  image.format = frame.format;
  image.width = frame.width;
  image.height = frame.height;
  for (int i = 0; i < 3; ++i) {
    image.data[i] = frame.data[i];
    image.linesize[i] = frame.linesize[i];
  }
  return image;
}

int FrameStamp::bandHeight(int pictureWidth) { return cellEdge(pictureWidth, kRows); }

bool FrameStamp::write(AVFrame& frame, const Value& value) {
  const int width = frame.width;
  const int band = bandHeight(width);
  // Every check comes before the first pixel is written, so a refused frame keeps its content. An
  // accepted one is changed in place, and other references to the same buffers see the band too.
  if (frame.format != AV_PIX_FMT_YUV420P || width < kMinWidth || frame.height < band || frame.data[0] == nullptr ||
      frame.data[1] == nullptr || frame.data[2] == nullptr) {
    return false;
  }
  Bits bits{};
  const auto payload = payloadOf(value);
  putByte(bits, 0, kSync);
  for (int i = 0; i < kPayloadBytes; ++i) {
    putByte(bits, 8 + 8 * i, payload[i]);
  }
  const uint16_t crc = crc16(payload.data(), payload.size());
  putByte(bits, 104, static_cast<uint8_t>(crc >> 8));
  putByte(bits, 112, static_cast<uint8_t>(crc));
  putByte(bits, 120, kTail);

  for (int row = 0; row < kRows; ++row) {
    // Neighbouring cells share one rounded edge, so they leave no gap and never overlap. At width
    // 200 the first edges are 0, 3, 6, 9 and 13, which gives cells of 3, 3, 3 and 4 pixels.
    for (int y = cellEdge(width, row); y < cellEdge(width, row + 1); ++y) {
      uint8_t* line = frame.data[0] + static_cast<std::ptrdiff_t>(y) * frame.linesize[0];
      for (int column = 0; column < kColumns; ++column) {
        const bool white = row == 0 || bits[(row - 1) * kColumns + column];
        const int left = cellEdge(width, column);
        std::memset(line + left, white ? kWhite : kBlack, static_cast<size_t>(cellEdge(width, column + 1) - left));
      }
    }
  }
  // Chroma has half the size in both directions, rounded up so that an odd width or band height is
  // fully covered. Leftover colour would shift the mean that a BGR24 reader takes for luma.
  const int chromaWidth = (width + 1) / 2;
  for (int y = 0; y < (band + 1) / 2; ++y) {
    std::memset(frame.data[1] + static_cast<std::ptrdiff_t>(y) * frame.linesize[1], 128,
                static_cast<size_t>(chromaWidth));
    std::memset(frame.data[2] + static_cast<std::ptrdiff_t>(y) * frame.linesize[2], 128,
                static_cast<size_t>(chromaWidth));
  }
  return true;
}

std::optional<FrameStamp::Value> FrameStamp::read(const AVFrame& frame) { return read(imageOf(frame)); }

std::optional<FrameStamp::Value> FrameStamp::read(const Image& image) {
  const LumaReader luma(image);
  if (!luma.valid()) {
    return std::nullopt;
  }
  const int width = luma.width();
  const int height = luma.height();

  // The guard is the first row from the top with a long bright run: above it are only black bars.
  const int minRun = std::max(width / 4, kMinWidth);
  // -1 means no row has qualified yet. A run must reach a quarter of the width and at least 128
  // pixels: 320 in a picture 1280 wide.
  int runRow = -1;
  int runStart = 0;
  int runEnd = 0;
  for (int y = 0; y < height && runRow < 0; ++y) {
    int start = 0;
    // Runs one step past the last pixel so that a bright run touching the right border is closed
    // and measured too. Within the row the longest run wins.
    for (int x = 0; x <= width; ++x) {
      if (x < width && luma.bright(x, y)) {
        continue;
      }
      if (x - start >= minRun && x - start > runEnd - runStart) {
        runStart = start;
        runEnd = x;
        runRow = y;
      }
      start = x + 1;
    }
  }
  if (runRow < 0) {
    return std::nullopt;
  }

  // Measure the edges again halfway down the guard, clear of the blur of its top edge.
  const int middleRow = std::min(height - 1, runRow + (runEnd - runStart) / kColumns / 2);
  const int centre = (runStart + runEnd) / 2;
  if (!luma.bright(centre, middleRow)) {
    return std::nullopt;
  }
  // Walks outwards from the centre to the last bright pixel on each side; the next pixel, if there
  // is one, is the dark one that crossing() needs.
  int leftPixel = centre;
  while (leftPixel > 0 && luma.bright(leftPixel - 1, middleRow)) {
    --leftPixel;
  }
  int rightPixel = centre;
  while (rightPixel < width - 1 && luma.bright(rightPixel + 1, middleRow)) {
    ++rightPixel;
  }
  int topPixel = middleRow;
  while (topPixel > 0 && luma.bright(centre, topPixel - 1)) {
    --topPixel;
  }
  // A guard that touches the picture border has no dark neighbour to interpolate with, so the
  // border itself is the edge.
  const double left =
      leftPixel == 0 ? 0.0
                     : crossing(leftPixel - 1, luma.at(leftPixel - 1, middleRow), luma.at(leftPixel, middleRow), 1);
  const double right = rightPixel == width - 1 ? static_cast<double>(width)
                                               : crossing(rightPixel + 1, luma.at(rightPixel + 1, middleRow),
                                                          luma.at(rightPixel, middleRow), -1);
  const double top =
      topPixel == 0 ? 0.0 : crossing(topPixel - 1, luma.at(centre, topPixel - 1), luma.at(centre, topPixel), 1);
  const double cell = (right - left) / kColumns;
  // The spare pixel allows for bandHeight() rounding down: at width 200 three cells measure 9.375
  // rows, but the band may fill a picture only 9 rows high.
  if (cell < 2.0 || top + kRows * cell > height + 1.0) {
    return std::nullopt;
  }

  // Sample the middle third of each cell: its edges are where coding and scaling blur.
  const int radius = static_cast<int>(cell / 6.0);
  // With 20-pixel cells the radius is 3, so a 7 by 7 square decides each cell; below 6 pixels a
  // cell the centre pixel decides alone.
  const auto sample = [&](int row, int column) {
    const int x = static_cast<int>(left + (column + 0.5) * cell);
    const int y = static_cast<int>(top + (row + 0.5) * cell);
    return luma.mean(std::min(x, width - 1), std::min(y, height - 1), radius) >= kThreshold;
  };
  // All 64 guard cells must be white at the derived grid, which rejects bright areas of another
  // shape before any bit is read.
  for (int column = 0; column < kColumns; ++column) {
    if (!sample(0, column)) {
      return std::nullopt;
    }
  }
  Bits bits{};
  for (int i = 0; i < kBits; ++i) {
    // Bit 70, for example, is row 2, column 6.
    bits[i] = sample(1 + i / kColumns, i % kColumns);
  }
  return decodeBits(bits);
}

// Drops the part below a microsecond: 5 s and 1999 ns give 5000001.
uint64_t FrameStamp::nowUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}
