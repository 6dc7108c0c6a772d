/*
 * Works out the row and buffer sizes of a picture, and copies or blanks pictures by them. A packed
 * picture has no padding between rows, while a buffer places its rows a stride apart; packedSize()
 * measures the first and bufferSize() the second. Both writing functions check the capacity
 * against bufferSize() before they touch the buffer.
 */
#include "PictureLayout.h"

#include <cstring>

#include "platform/vcam/VcamTypes.h"

namespace vcam {

namespace {

// Rounds up so that an odd last luma row still has chroma: 5 luma rows need 3 chroma rows.
size_t chromaRows(const PictureLayout& layout) { return (layout.height + 1) / 2; }

}  // namespace

std::optional<PictureLayout> PictureLayout::make(PixelFormat format, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || width > kMaxPictureSide || height > kMaxPictureSide) {
    return std::nullopt;
  }
  return PictureLayout{format, width, height};
}

uint32_t PictureLayout::fourcc() const {
  switch (format) {
    case PixelFormat::Yuy2:
      return platform::vcam::kFourccYuy2;
    case PixelFormat::Nv12:
      return platform::vcam::kFourccNv12;
    case PixelFormat::Bgr24:
      return platform::vcam::kFourccBgr24;
  }
  return platform::vcam::kFourccBgr24;
}

// For NV12 this is the luma row only; at an odd width the chroma row is one byte longer.
size_t PictureLayout::rowBytes() const {
  switch (format) {
    case PixelFormat::Yuy2:
      // Two pixels share one U and one V: an odd width still takes a whole pair.
      return static_cast<size_t>((width + 1) / 2) * 4;
    case PixelFormat::Nv12:
      return width;
    case PixelFormat::Bgr24:
      return static_cast<size_t>(width) * 3;
  }
  return 0;
}

size_t PictureLayout::rowCount() const { return format == PixelFormat::Nv12 ? height + chromaRows(*this) : height; }

// NV12 at 5x3 takes 15 luma bytes plus 2 chroma rows of 6, so 27.
size_t PictureLayout::packedSize() const {
  if (format == PixelFormat::Nv12) {
    // The chroma rows interleave U and V for each pair of pixels.
    return rowBytes() * height + static_cast<size_t>((width + 1) / 2) * 2 * chromaRows(*this);
  }
  return rowBytes() * height;
}

// Rounds the longest row up to a multiple of 4: BGR at width 5 goes from 15 to 16. NV12 starts
// from the chroma row, so width 5 gives 6, then 8.
uint32_t PictureLayout::defaultStride() const {
  const size_t row = format == PixelFormat::Nv12 ? static_cast<size_t>((width + 1) / 2) * 2 : rowBytes();
  return static_cast<uint32_t>((row + 3) & ~size_t{3});
}

size_t PictureLayout::bufferSize(uint32_t stride) const { return static_cast<size_t>(stride) * rowCount(); }

bool copyPackedPicture(const PictureLayout& layout, const uint8_t* picture, size_t size, uint8_t* buffer,
                       size_t capacity, uint32_t stride) {
  if (picture == nullptr || buffer == nullptr || size != layout.packedSize() || capacity < layout.bufferSize(stride)) {
    return false;
  }
  const size_t lumaRow = layout.rowBytes();
  const size_t chromaRow = layout.format == PixelFormat::Nv12 ? static_cast<size_t>((layout.width + 1) / 2) * 2 : 0;
  // The capacity check alone is not enough: with a stride shorter than a row, the last row would
  // run past the buffer's end.
  if (stride < lumaRow || stride < chromaRow) {
    return false;
  }
  // One copy works only when neither plane has padding. NV12 at an odd width always takes the
  // loops, since its luma and chroma rows differ in length.
  if (stride == lumaRow && (chromaRow == 0 || stride == chromaRow)) {
    std::memcpy(buffer, picture, size);
    return true;
  }
  for (size_t row = 0; row < layout.height; ++row) {
    std::memcpy(buffer + row * stride, picture + row * lumaRow, lumaRow);
  }
  if (chromaRow != 0) {
    // Packed chroma follows the unpadded luma, but in the buffer it starts after height whole
    // strides.
    const uint8_t* chroma = picture + lumaRow * layout.height;
    uint8_t* chromaOut = buffer + static_cast<size_t>(stride) * layout.height;
    for (size_t row = 0; row < chromaRows(layout); ++row) {
      std::memcpy(chromaOut + row * stride, chroma + row * chromaRow, chromaRow);
    }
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
        // Each step writes one pixel pair as Y, U, Y, V and leaves the stride's padding untouched.
        for (size_t x = 0; x < layout.rowBytes(); x += 4) {
          out[x] = 16;
          out[x + 1] = 128;
          out[x + 2] = 16;
          out[x + 3] = 128;
        }
      }
      break;
    case PixelFormat::Nv12:
      std::memset(buffer, 16, static_cast<size_t>(stride) * layout.height);
      // Luma and chroma share one stride, so this plane starts at stride * height.
      std::memset(buffer + static_cast<size_t>(stride) * layout.height, 128,
                  static_cast<size_t>(stride) * chromaRows(layout));
      break;
    case PixelFormat::Bgr24:
      std::memset(buffer, 0, layout.bufferSize(stride));
      break;
  }
  return true;
}

}  // namespace vcam
