#pragma once
#include <cstdint>
#include <vector>

namespace platform {

// The host's image object: the host creates it, the plug-in owns it and destroys it through the
// virtual destructor. Pixels are 32-bit BGRA, rows without padding.
class HostImage {
 public:
  virtual ~HostImage() = default;
  virtual int32_t width() const = 0;
  virtual int32_t height() const = 0;
  virtual const uint8_t* pixels() const = 0;
};

// An image held in memory (decoded by the host from a file, or drawn by it).
class MemoryHostImage final : public HostImage {
 public:
  MemoryHostImage(int32_t width, int32_t height, std::vector<uint8_t> bgra)
      : m_width(width), m_height(height), m_pixels(std::move(bgra)) {}
  int32_t width() const override { return m_width; }
  int32_t height() const override { return m_height; }
  const uint8_t* pixels() const override { return m_pixels.data(); }

 private:
  int32_t m_width;
  int32_t m_height;
  std::vector<uint8_t> m_pixels;
};

}  // namespace platform
