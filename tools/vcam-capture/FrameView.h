#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The pixel formats a camera consumer asks for, by the names PipeWire and GStreamer use.
enum class CaptureFormat { Yuy2, Nv12, Bgr };

std::optional<CaptureFormat> captureFormatFromName(const std::string& name);
const char* captureFormatName(CaptureFormat format);
// FFmpeg's number of the format (the frame stamp reader speaks it).
int captureFormatFfmpegNumber(CaptureFormat format);

// One received picture in place: up to two planes (NV12's chroma plane second), each with its stride.
struct FrameView {
  CaptureFormat format = CaptureFormat::Yuy2;
  uint32_t width = 0;
  uint32_t height = 0;
  const uint8_t* planes[2] = {nullptr, nullptr};
  uint32_t strides[2] = {0, 0};

  // Bytes of one row of plane `plane` without padding, and its number of rows.
  size_t rowBytes(int plane) const;
  size_t rows(int plane) const;
  int planeCount() const { return format == CaptureFormat::Nv12 ? 2 : 1; }
  // The picture's bytes without padding.
  size_t packedSize() const;
  // The smallest stride of plane 0 that is a multiple of 4.
  uint32_t defaultStride() const;
};
