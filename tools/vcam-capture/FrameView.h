#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The pixel formats a camera consumer asks for, by the names PipeWire and GStreamer use.
enum class CaptureFormat { Yuy2, Nv12, I420, Bgr };

// Every format, in the order --help names them.
inline constexpr CaptureFormat kCaptureFormats[] = {CaptureFormat::Yuy2, CaptureFormat::Nv12, CaptureFormat::I420,
                                                    CaptureFormat::Bgr};

std::optional<CaptureFormat> captureFormatFromName(const std::string& name);
const char* captureFormatName(CaptureFormat format);
// FFmpeg's number of the format (the frame stamp reader speaks it).
int captureFormatFfmpegNumber(CaptureFormat format);

// One received picture in place: up to three planes (NV12's interleaved chroma second; I420's U, then V),
// each with its stride.
struct FrameView {
  static constexpr int kMaxPlanes = 3;

  CaptureFormat format = CaptureFormat::Yuy2;
  uint32_t width = 0;
  uint32_t height = 0;
  const uint8_t* planes[kMaxPlanes] = {nullptr, nullptr, nullptr};
  uint32_t strides[kMaxPlanes] = {0, 0, 0};

  // Bytes of one row of plane `plane` without padding, and its number of rows.
  size_t rowBytes(int plane) const;
  size_t rows(int plane) const;
  int planeCount() const;
  // The picture's bytes without padding.
  size_t packedSize() const;
  // The smallest stride of plane 0 that keeps every plane's rows at multiples of 4 bytes (I420's chroma
  // planes take half of it).
  uint32_t defaultStride() const;
  // The stride of `plane` in a buffer whose first plane has `stride`, as consumers derive it.
  size_t planeStride(int plane, size_t stride) const;
  // Points the planes at a packed picture (rows without padding, each plane after the one before).
  void placePacked(const uint8_t* picture);
};
