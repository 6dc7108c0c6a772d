#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HostImage.h"

namespace platform {

// A host image decoded from a PNG (any of its colour types and depths) into BGRA. A host's image
// callback can hand one over as is: `return PngHostImage::load(path).release();`.
class PngHostImage final : public HostImage {
 public:
  // Larger sides are refused: a placeholder never needs them, and a forged header must not make us
  // allocate gigabytes.
  static constexpr int32_t kMaxSide = 16384;

  // Null when the file cannot be read or is not a PNG; *error then says why.
  static std::unique_ptr<PngHostImage> load(const std::string& path, std::string* error = nullptr);
  static std::unique_ptr<PngHostImage> decode(const uint8_t* data, size_t size, std::string* error = nullptr);
  // Writes BGRA pixels (rows stride bytes apart) as an 8-bit RGBA PNG file.
  static bool save(const std::string& path, int32_t width, int32_t height, const uint8_t* bgra, int32_t stride,
                   std::string* error = nullptr);

  int32_t width() const override { return m_width; }
  int32_t height() const override { return m_height; }
  const uint8_t* pixels() const override { return m_pixels.data(); }

 private:
  // Reads the pixels of an image whose header was read (a png_image, kept opaque here).
  static std::unique_ptr<PngHostImage> finishRead(void* image, std::string* error);

  PngHostImage(int32_t width, int32_t height, std::vector<uint8_t> bgra)
      : m_width(width), m_height(height), m_pixels(std::move(bgra)) {}

  int32_t m_width;
  int32_t m_height;
  std::vector<uint8_t> m_pixels;
};

}  // namespace platform
