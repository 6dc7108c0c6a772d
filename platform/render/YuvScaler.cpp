/*
 * Turns a YUY2 or NV12 picture into BGRA of another size in two libswscale passes joined by a
 * scratch buffer. scale() fetches both contexts, lays out three planes for the target size in
 * m_planar, resamples the source into them and converts them to BGRA. A failure in either pass
 * gives false, and bgra may then be partly written.
 */
#include "YuvScaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace platform::render {

YuvScaler::~YuvScaler() {
  sws_freeContext(m_toBgra);
  sws_freeContext(m_toPlanar);
}

bool YuvScaler::scale(SurfaceFormat format, const uint8_t* bits, int32_t pitch, int32_t width, int32_t height,
                      uint8_t* bgra, int32_t stride, int32_t toWidth, int32_t toHeight) {
  if (bits == nullptr || bgra == nullptr || width <= 0 || height <= 0 || toWidth <= 0 || toHeight <= 0) {
    return false;
  }
  const AVPixelFormat from = format == SurfaceFormat::YUY2 ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_NV12;
  // Made again only when a size or the format changes.
  m_toPlanar = sws_getCachedContext(m_toPlanar, width, height, from, toWidth, toHeight, AV_PIX_FMT_YUV420P,
                                    SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  // Both sizes are the target's, so this pass changes the pixel format without resampling the
  // luma. The result is assigned back because sws_getCachedContext frees the old context when the
  // parameters differ.
  m_toBgra = sws_getCachedContext(m_toBgra, toWidth, toHeight, AV_PIX_FMT_YUV420P, toWidth, toHeight, AV_PIX_FMT_BGRA,
                                  SWS_POINT, nullptr, nullptr, nullptr);
  if (m_toPlanar == nullptr || m_toBgra == nullptr) {
    return false;
  }
  // Rows of 32-byte multiples keep the vector loads aligned.
  const int32_t lumaPitch = (toWidth + 31) / 32 * 32;
  // Chroma is half as wide, rounded up: a width of 642 gives 321 samples and a pitch of 352,
  // beside a luma pitch of 672.
  const int32_t chromaPitch = ((toWidth + 1) / 2 + 31) / 32 * 32;
  const int32_t chromaRows = (toHeight + 1) / 2;
  const size_t lumaBytes = static_cast<size_t>(lumaPitch) * static_cast<size_t>(toHeight);
  const size_t chromaBytes = static_cast<size_t>(chromaPitch) * static_cast<size_t>(chromaRows);
  // A spare row after the planes: the vector loops read and write whole blocks.
  const size_t bytes = lumaBytes + 2 * chromaBytes + static_cast<size_t>(lumaPitch);
  // Comparing the total is enough: the plane pointers are worked out anew on each call.
  if (m_planar.size() != bytes) {
    m_planar.assign(bytes, 0);
  }
  uint8_t* const planar[4] = {m_planar.data(), m_planar.data() + lumaBytes, m_planar.data() + lumaBytes + chromaBytes,
                              nullptr};
  const int planarPitches[4] = {lumaPitch, chromaPitch, chromaPitch, 0};

  const uint8_t* const planes[4] = {
      bits, format == SurfaceFormat::NV12 ? bits + static_cast<ptrdiff_t>(pitch) * height : nullptr, nullptr, nullptr};
  const int pitches[4] = {pitch, format == SurfaceFormat::NV12 ? pitch : 0, 0, 0};
  if (sws_scale(m_toPlanar, planes, pitches, 0, height, planar, planarPitches) != toHeight) {
    return false;
  }
  uint8_t* const out[4] = {bgra, nullptr, nullptr, nullptr};
  const int outPitches[4] = {stride, 0, 0, 0};
  const uint8_t* const scaled[4] = {planar[0], planar[1], planar[2], nullptr};
  return sws_scale(m_toBgra, scaled, planarPitches, 0, toHeight, out, outPitches) == toHeight;
}

}  // namespace platform::render
