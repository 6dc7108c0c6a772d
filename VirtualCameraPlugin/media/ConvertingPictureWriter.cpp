/*
 * Matches a lent camera picture against the converter's target, then hands its planes and strides
 * to the converter to fill.
 */
#include "media/ConvertingPictureWriter.h"

#include <limits>

#include "IpCameraEngine.h"
#include "media/FrameConverter.h"

bool ConvertingPictureWriter::accepts(uint32_t width, uint32_t height, uint32_t fourcc) const {
  return m_converter.targetWidth() == static_cast<int>(width) &&
         m_converter.targetHeight() == static_cast<int>(height) &&
         m_converter.targetFormat() == IpCameraEngine::pixelFormatFromFourcc(fourcc) &&
         m_converter.convertsDirectly(m_source);
}

bool ConvertingPictureWriter::write(const platform::vcam::LentPicture& lent) {
  // convertInto gets no size for the buffer and writes full target rows, so a smaller picture
  // would be overrun.
  if (!accepts(lent.width, lent.height, lent.fourcc)) {
    return false;
  }
  uint8_t* planes[4] = {};
  int strides[4] = {};
  for (int plane = 0; plane < lent.planeCount && plane < 3; ++plane) {
    if (lent.strides[plane] > static_cast<size_t>(std::numeric_limits<int>::max())) {
      return false;
    }
    planes[plane] = lent.planes[plane];
    strides[plane] = static_cast<int>(lent.strides[plane]);
  }
  // Can still fail after accepts() agreed, for instance on a null plane or unscaled, converted
  // rows off 16-byte alignment.
  return m_converter.convertInto(m_source, planes, strides) == 0;
}
