/*
 * Copies one finished picture into the memory a camera lends, plane by plane. The fourcc is first
 * mapped to an FFmpeg pixel format, and write asks accepts before it looks at a plane. The planes
 * are all checked before the first byte is copied, so a refusal leaves the lent picture untouched.
 */
#include "media/FramePictureWriter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

#include "IpCameraEngine.h"
#include "platform/vcam/ConsumerCopy.h"

namespace {

AVPixelFormat formatOf(uint32_t fourcc) {
  return static_cast<AVPixelFormat>(IpCameraEngine::pixelFormatFromFourcc(fourcc));
}

}  // namespace

bool FramePictureWriter::accepts(uint32_t width, uint32_t height, uint32_t fourcc) const {
  const AVPixelFormat format = formatOf(fourcc);
  return format != AV_PIX_FMT_NONE && m_picture.format == format && m_picture.width == static_cast<int>(width) &&
         m_picture.height == static_cast<int>(height);
}

bool FramePictureWriter::write(const platform::vcam::LentPicture& lent) {
  const AVPixelFormat format = formatOf(lent.fourcc);
  if (!accepts(lent.width, lent.height, lent.fourcc) || av_pix_fmt_count_planes(format) != lent.planeCount) {
    return false;
  }
  // Bytes of samples in one row of each plane, without padding: NV12 at 1280x720 gives 1280 for
  // both planes, BGR24 of that size 3840 for its one plane.
  int rowBytes[4] = {};
  if (av_image_fill_linesizes(rowBytes, format, m_picture.width) < 0) {
    return false;
  }
  for (int plane = 0; plane < lent.planeCount; ++plane) {
    const size_t bytes = static_cast<size_t>(rowBytes[plane]);
    // The linesize is compared as an int, so a negative one is refused here; the cast to size_t
    // below would turn it into a huge stride.
    if (lent.planes[plane] == nullptr || m_picture.data[plane] == nullptr || lent.strides[plane] < bytes ||
        m_picture.linesize[plane] < rowBytes[plane]) {
      return false;
    }
  }
  for (int plane = 0; plane < lent.planeCount; ++plane) {
    const size_t bytes = static_cast<size_t>(rowBytes[plane]);
    // Only 4:2:0 formats have a second plane; its chroma covers pairs of rows, an odd height a whole pair.
    const int rows = plane > 0 ? (m_picture.height + 1) / 2 : m_picture.height;
    const size_t sourceStride = static_cast<size_t>(m_picture.linesize[plane]);
    // Without padding on either side the rows lie back to back and go in one copy: for NV12 at
    // 1280x720, 1280 * 720 bytes and then 1280 * 360.
    if (sourceStride == bytes && lent.strides[plane] == bytes) {
      platform::vcam::copyForConsumer(lent.planes[plane], m_picture.data[plane], bytes * static_cast<size_t>(rows));
      continue;
    }
    for (int row = 0; row < rows; ++row) {
      platform::vcam::copyForConsumer(lent.planes[plane] + static_cast<size_t>(row) * lent.strides[plane],
                                      m_picture.data[plane] + static_cast<size_t>(row) * sourceStride, bytes);
    }
  }
  return true;
}
