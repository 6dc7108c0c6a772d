/*
 * Describes how a picture of each supported format lies in memory: its planes, the bytes and rows
 * in each, and the strides between rows. The other sizes build on planeCount, rowBytes and rows,
 * so a new format has to be added to those and to the name and number tables together. Nothing
 * here checks memory bounds; whoever sets the plane pointers answers for them.
 */
#include "FrameView.h"

namespace {

// 4:2:0 and 4:2:2 chroma covers pairs of pixels: an odd side still takes a whole pair.
size_t halfUp(uint32_t side) { return (static_cast<size_t>(side) + 1) / 2; }
// Rounds up to a multiple of 4: 5 becomes 8, while 8 stays 8.
size_t roundUp4(size_t value) { return (value + 3) & ~size_t{3}; }

}  // namespace

std::optional<CaptureFormat> captureFormatFromName(const std::string& name) {
  if (name == "YUY2" || name == "yuy2" || name == "YUYV") {
    return CaptureFormat::Yuy2;
  }
  if (name == "NV12" || name == "nv12") {
    return CaptureFormat::Nv12;
  }
  if (name == "I420" || name == "i420" || name == "YUV420P") {
    return CaptureFormat::I420;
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
    case CaptureFormat::I420:
      return "I420";
    case CaptureFormat::Bgr:
      return "BGR";
  }
  return "?";
}

int captureFormatFfmpegNumber(CaptureFormat format) {
  // AV_PIX_FMT_YUYV422, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR24.
  switch (format) {
    case CaptureFormat::Yuy2:
      return 1;
    case CaptureFormat::Nv12:
      return 23;
    case CaptureFormat::I420:
      return 0;
    case CaptureFormat::Bgr:
      return 3;
  }
  return -1;
}

int FrameView::planeCount() const {
  switch (format) {
    case CaptureFormat::Nv12:
      return 2;
    case CaptureFormat::I420:
      return 3;
    case CaptureFormat::Yuy2:
    case CaptureFormat::Bgr:
      return 1;
  }
  return 1;
}

// At width 5 a row takes 12 bytes in YUY2 and 15 in BGR; a chroma row takes 6 in NV12, where U and
// V alternate, and 3 in I420. A plane the format lacks gives 0.
size_t FrameView::rowBytes(int plane) const {
  if (plane < 0 || plane >= planeCount()) {
    return 0;
  }
  switch (format) {
    case CaptureFormat::Yuy2:
      return halfUp(width) * 4;
    case CaptureFormat::Nv12:
      return plane == 0 ? width : halfUp(width) * 2;
    case CaptureFormat::I420:
      return plane == 0 ? width : halfUp(width);
    case CaptureFormat::Bgr:
      return static_cast<size_t>(width) * 3;
  }
  return 0;
}

size_t FrameView::rows(int plane) const {
  if (plane < 0 || plane >= planeCount()) {
    return 0;
  }
  return plane == 0 ? height : halfUp(height);
}

// The size without padding: NV12 at 1280x720 gives 921600 + 460800 = 1382400 bytes.
size_t FrameView::packedSize() const {
  size_t size = 0;
  for (int plane = 0; plane < planeCount(); ++plane) {
    size += rowBytes(plane) * rows(plane);
  }
  return size;
}

uint32_t FrameView::defaultStride() const {
  switch (format) {
    case CaptureFormat::Nv12:
      return static_cast<uint32_t>(roundUp4(rowBytes(1)));
    case CaptureFormat::I420:
      // Rounding the chroma row and doubling it keeps the halved chroma stride a multiple of 4 as
      // well: width 10 gives chroma rows of 5, a chroma stride of 8 and a luma stride of 16.
      return static_cast<uint32_t>(2 * roundUp4(rowBytes(1)));
    case CaptureFormat::Yuy2:
    case CaptureFormat::Bgr:
      break;
  }
  return static_cast<uint32_t>(roundUp4(rowBytes(0)));
}

// The stride passed in is that of the first plane. NV12 chroma keeps it, since its interleaved
// rows are as wide as the luma.
size_t FrameView::planeStride(int plane, size_t stride) const {
  return format == CaptureFormat::I420 && plane > 0 ? stride / 2 : stride;
}

// Only stores pointers into the picture, which must hold packedSize() bytes and outlive the view;
// format, width and height have to be set first.
void FrameView::placePacked(const uint8_t* picture) {
  for (int plane = 0; plane < planeCount(); ++plane) {
    planes[plane] = picture;
    strides[plane] = static_cast<uint32_t>(rowBytes(plane));
    picture += rowBytes(plane) * rows(plane);
  }
}
