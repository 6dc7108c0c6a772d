#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vcam {

enum class PixelFormat { Yuy2, Nv12, I420, Bgr24 };

// The size and pixel format of the pictures the camera sends, with the arithmetic of their planes (the
// camera component and the stand-in devices of the tests share it).
// "Packed" is the plug-in's form: rows without padding, each plane right after the one before (NV12: luma,
// then interleaved chroma; I420: luma, U, V). A buffer holds the same rows at strides of its own: the
// first plane's stride is the buffer's, the others follow from it.
struct PictureLayout {
  PixelFormat format = PixelFormat::Yuy2;
  uint32_t width = 0;
  uint32_t height = 0;

  // Width, height and format within the limits the camera accepts; none otherwise.
  static std::optional<PictureLayout> make(PixelFormat format, uint32_t width, uint32_t height);
  // The same for the FOURCC the camera reports (see fourcc()); none for one it does not have.
  static std::optional<PictureLayout> fromFourcc(uint32_t fourcc, uint32_t width, uint32_t height);

  // The FOURCC the camera reports: 'YUY2', 'NV12', 'I420', or 0 for 24-bit BGR.
  uint32_t fourcc() const;

  int planeCount() const;
  // Bytes of one row of `plane` without padding; rows of `plane`.
  size_t planeRowBytes(int plane) const;
  size_t planeRows(int plane) const;
  // The stride of `plane` in a buffer whose first plane has `stride` (4:2:0 chroma planes of I420 take
  // half of it, as consumers derive them).
  size_t planeStride(int plane, uint32_t stride) const;

  // Bytes of one row of the first plane without padding.
  size_t rowBytes() const { return planeRowBytes(0); }
  size_t packedSize() const;
  // The smallest first-plane stride that keeps every plane's rows at multiples of 4 bytes (what most
  // consumers assume without being told).
  uint32_t defaultStride() const;
  size_t bufferSize(uint32_t stride) const;

  bool operator==(const PictureLayout&) const = default;
};

// The largest side the camera accepts; keeps every size computation far from overflow.
inline constexpr uint32_t kMaxPictureSide = 8192;

// Copies a packed picture into a buffer of `capacity` bytes at `stride`. False (nothing copied) when the
// picture is not exactly packedSize() bytes or the buffer cannot hold it.
bool copyPackedPicture(const PictureLayout& layout, const uint8_t* picture, size_t size, uint8_t* buffer,
                       size_t capacity, uint32_t stride);
// Fills a buffer with a black picture. False when it does not fit.
bool fillBlackPicture(const PictureLayout& layout, uint8_t* buffer, size_t capacity, uint32_t stride);

}  // namespace vcam
