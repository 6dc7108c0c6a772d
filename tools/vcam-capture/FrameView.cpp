#include "FrameView.h"

std::optional<CaptureFormat> captureFormatFromName(const std::string& name) {
  if (name == "YUY2" || name == "yuy2" || name == "YUYV") {
    return CaptureFormat::Yuy2;
  }
  if (name == "NV12" || name == "nv12") {
    return CaptureFormat::Nv12;
  }
  if (name == "BGR" || name == "bgr" || name == "BGR24") {
    return CaptureFormat::Bgr;
  }
  return std::nullopt;
}

const char* captureFormatName(CaptureFormat format) {
  switch (format) {
    case CaptureFormat::Yuy2:
      return "YUY2";
    case CaptureFormat::Nv12:
      return "NV12";
    case CaptureFormat::Bgr:
      return "BGR";
  }
  return "?";
}

int captureFormatFfmpegNumber(CaptureFormat format) {
  // AV_PIX_FMT_YUYV422, AV_PIX_FMT_NV12, AV_PIX_FMT_BGR24.
  switch (format) {
    case CaptureFormat::Yuy2:
      return 1;
    case CaptureFormat::Nv12:
      return 23;
    case CaptureFormat::Bgr:
      return 3;
  }
  return -1;
}

size_t FrameView::rowBytes(int plane) const {
  switch (format) {
    case CaptureFormat::Yuy2:
      return plane == 0 ? static_cast<size_t>((width + 1) / 2) * 4 : 0;
    case CaptureFormat::Nv12:
      return plane == 0 ? width : (plane == 1 ? static_cast<size_t>((width + 1) / 2) * 2 : 0);
    case CaptureFormat::Bgr:
      return plane == 0 ? static_cast<size_t>(width) * 3 : 0;
  }
  return 0;
}

size_t FrameView::rows(int plane) const {
  if (plane == 0) {
    return height;
  }
  return format == CaptureFormat::Nv12 && plane == 1 ? (height + 1) / 2 : 0;
}

size_t FrameView::packedSize() const {
  size_t size = 0;
  for (int plane = 0; plane < planeCount(); ++plane) {
    size += rowBytes(plane) * rows(plane);
  }
  return size;
}

uint32_t FrameView::defaultStride() const {
  const size_t row = format == CaptureFormat::Nv12 ? rowBytes(1) : rowBytes(0);
  return static_cast<uint32_t>((row + 3) & ~size_t{3});
}
