#pragma once
#include <cstdint>

#include "platform/vcam/VideoDevices.h"

struct AVFrame;
class FrameConverter;

// Converts a decoded frame straight into the picture the camera lends (FrameConverter::convertInto), so
// that the converted picture is never copied. Accepts only what the converter writes directly: the
// camera's size and format for a frame that needs no scaling.
class ConvertingPictureWriter final : public platform::vcam::PictureWriter {
 public:
  ConvertingPictureWriter(FrameConverter& converter, const AVFrame& source)
      : m_converter(converter), m_source(source) {}
  bool accepts(uint32_t width, uint32_t height, uint32_t fourcc) const override;
  bool write(const platform::vcam::LentPicture& lent) override;

 private:
  FrameConverter& m_converter;
  const AVFrame& m_source;
};
