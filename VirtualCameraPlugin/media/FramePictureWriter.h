#pragma once
#include <cstdint>

#include "platform/vcam/VideoDevices.h"

struct AVFrame;

// Writes a converted picture (YUYV422, BGR24, NV12 or I420, the camera's size) into the picture the
// camera lends: each plane's rows once, at the camera's strides, with the stores that suit a consumer on
// another core. Refuses a lent picture of another size or format.
class FramePictureWriter final : public platform::vcam::PictureWriter {
 public:
  explicit FramePictureWriter(const AVFrame& picture) : m_picture(picture) {}
  bool accepts(uint32_t width, uint32_t height, uint32_t fourcc) const override;
  bool write(const platform::vcam::LentPicture& lent) override;

 private:
  const AVFrame& m_picture;
};
