/*
 * Works out how pictures of four pixel formats lie in memory, and copies or blackens them. A
 * packed picture has its rows back to back, a buffer has them a stride apart, and both hold the
 * planes one after another. planeRowBytes, planeRows and planeStride are the base of packedSize,
 * bufferSize and the copy, so they must change together. Both writing functions make their checks
 * before the first byte is written.
 */
#include "PictureLayout.h"

#include <cstdint>
#include <cstring>

#include "platform/vcam/ConsumerCopy.h"
#include "platform/vcam/VcamTypes.h"

namespace vcam {

namespace {

// 4:2:0 and 4:2:2 chroma covers pairs of pixels: an odd side still takes a whole pair.
size_t halfUp(uint32_t side) { return (static_cast<size_t>(side) + 1) / 2; }
// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
size_t roundUp4(size_t value) { return (value + 3) & ~size_t{3}; }

}  // namespace

std::optional<PictureLayout> PictureLayout::make(PixelFormat format, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || width > kMaxPictureSide || height > kMaxPictureSide) {
    return std::nullopt;
  }
  return PictureLayout{format, width, height};
}

std::optional<PictureLayout> PictureLayout::fromFourcc(uint32_t fourcc, uint32_t width, uint32_t height) {
  for (const PixelFormat format : {PixelFormat::Yuy2, PixelFormat::Nv12, PixelFormat::I420, PixelFormat::Bgr24}) {
    // fourcc() depends on the format alone, so unchecked sides do no harm here; make() checks them
    // on a match.
    if (PictureLayout{format, width, height}.fourcc() == fourcc) {
      return make(format, width, height);
    }
  }
  return std::nullopt;
}

uint32_t PictureLayout::fourcc() const {
  switch (format) {
    case PixelFormat::Yuy2:
      return platform::vcam::kFourccYuy2;
    case PixelFormat::Nv12:
      return platform::vcam::kFourccNv12;
    case PixelFormat::I420:
      return platform::vcam::kFourccI420;
    case PixelFormat::Bgr24:
      return platform::vcam::kFourccBgr24;
  }
  return platform::vcam::kFourccBgr24;
}

int PictureLayout::planeCount() const {
  switch (format) {
    case PixelFormat::Nv12:
      return 2;
    case PixelFormat::I420:
      return 3;
    case PixelFormat::Yuy2:
    case PixelFormat::Bgr24:
      return 1;
  }
  return 1;
}

size_t PictureLayout::planeRowBytes(int plane) const {
  switch (format) {
    case PixelFormat::Yuy2:
      // Four bytes hold two pixels, so a width of 5 takes 3 pairs, or 12 bytes.
      return halfUp(width) * 4;
    case PixelFormat::Nv12:
      // The chroma rows interleave U and V for each pair of pixels.
      return plane == 0 ? width : halfUp(width) * 2;
    case PixelFormat::I420:
      return plane == 0 ? width : halfUp(width);
    case PixelFormat::Bgr24:
      return static_cast<size_t>(width) * 3;
  }
  return 0;
}

size_t PictureLayout::planeRows(int plane) const { return plane == 0 ? height : halfUp(height); }

size_t PictureLayout::planeStride(int plane, uint32_t stride) const {
  // The two I420 chroma planes have half the luma stride; an odd stride is rounded down.
  if (format == PixelFormat::I420 && plane > 0) {
    return stride / 2;
  }
  return stride;
}

// An I420 picture of 5x3 takes 5 * 3 + 3 * 2 + 3 * 2 = 27 bytes.
size_t PictureLayout::packedSize() const {
  size_t size = 0;
  for (int plane = 0; plane < planeCount(); ++plane) {
    size += planeRowBytes(plane) * planeRows(plane);
  }
  return size;
}

uint32_t PictureLayout::defaultStride() const {
  size_t stride = 0;
  switch (format) {
    case PixelFormat::Nv12:
      // Based on the chroma row because it is the longer one at odd widths: width 5 has 5 luma
      // bytes but 6 chroma bytes, giving a stride of 8.
      stride = roundUp4(planeRowBytes(1));
      break;
    case PixelFormat::I420:
      // Twice a chroma stride that is itself a multiple of 4.
      stride = 2 * roundUp4(planeRowBytes(1));
      break;
    case PixelFormat::Yuy2:
    case PixelFormat::Bgr24:
      stride = roundUp4(planeRowBytes(0));
      break;
  }
  return static_cast<uint32_t>(stride);
}

size_t PictureLayout::bufferSize(uint32_t stride) const {
  size_t size = 0;
  for (int plane = 0; plane < planeCount(); ++plane) {
    size += planeStride(plane, stride) * planeRows(plane);
  }
  return size;
}

bool copyPackedPicture(const PictureLayout& layout, const uint8_t* picture, size_t size, uint8_t* buffer,
                       size_t capacity, uint32_t stride) {
  // The picture must have exactly the packed size, while the buffer may be larger than needed.
  if (picture == nullptr || buffer == nullptr || size != layout.packedSize() || capacity < layout.bufferSize(stride)) {
    return false;
  }
  bool tight = true;
  for (int plane = 0; plane < layout.planeCount(); ++plane) {
    const size_t row = layout.planeRowBytes(plane);
    const size_t planeStride = layout.planeStride(plane, stride);
    if (planeStride < row) {
      return false;
    }
    tight = tight && planeStride == row;
  }
  // With no padding in any plane the buffer has the same bytes as the packed picture, so one copy
  // does for all planes.
  if (tight) {
    platform::vcam::copyForConsumer(buffer, picture, size);
    return true;
  }
  for (int plane = 0; plane < layout.planeCount(); ++plane) {
    const size_t row = layout.planeRowBytes(plane);
    const size_t planeStride = layout.planeStride(plane, stride);
    for (size_t line = 0; line < layout.planeRows(plane); ++line) {
      platform::vcam::copyForConsumer(buffer + line * planeStride, picture + line * row, row);
    }
    // Both pointers move on to the next plane, the source by packed rows and the buffer by whole
    // strides.
    picture += row * layout.planeRows(plane);
    buffer += planeStride * layout.planeRows(plane);
  }
  return true;
}

bool fillBlackPicture(const PictureLayout& layout, uint8_t* buffer, size_t capacity, uint32_t stride) {
  if (buffer == nullptr || capacity < layout.bufferSize(stride)) {
    return false;
  }
  // Video-range black: Y 16 with neutral chroma 128.
  switch (layout.format) {
    case PixelFormat::Yuy2:
      for (size_t row = 0; row < layout.height; ++row) {
        uint8_t* out = buffer + row * stride;
        // Each step writes one pixel pair in the order Y, U, Y, V.
        for (size_t x = 0; x < layout.rowBytes(); x += 4) {
          out[x] = 16;
          out[x + 1] = 128;
          out[x + 2] = 16;
          out[x + 3] = 128;
        }
      }
      break;
    case PixelFormat::Nv12:
    case PixelFormat::I420: {
      // Everything after the luma plane is chroma with one value, so interleaved and separate
      // planes need no distinction. I420 at 5x3 with stride 8 has 24 luma bytes and 40 - 24 = 16
      // chroma bytes, padding included.
      const size_t luma = static_cast<size_t>(stride) * layout.height;
      std::memset(buffer, 16, luma);
      std::memset(buffer + luma, 128, layout.bufferSize(stride) - luma);
      break;
    }
    case PixelFormat::Bgr24:
      std::memset(buffer, 0, layout.bufferSize(stride));
      break;
  }
  return true;
}

}  // namespace vcam
