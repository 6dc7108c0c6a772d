#pragma once
#include <cstdint>
#include <vector>

#include "platform/window/WindowTypes.h"

namespace platform::render {

// A memory bitmap: 32-bit BGRA pixels (B, G, R, A bytes), rows top-down without padding. The stand-in for
// a memory device context with its bitmap selected.
class Bitmap {
 public:
  Bitmap() = default;
  Bitmap(int32_t width, int32_t height, uint32_t argb = 0xFF000000) { reset(width, height, argb); }

  // New size; every pixel becomes argb. Negative sizes count as 0.
  void reset(int32_t width, int32_t height, uint32_t argb = 0xFF000000);
  void fill(uint32_t argb);
  void fillRect(const Rect& rect, uint32_t argb);
  // Every pixel that is not inside rect becomes argb (the bars around a picture).
  void fillOutside(const Rect& rect, uint32_t argb);
  // Copies src with its top-left corner at (x, y), clipped to this bitmap.
  void blit(const Bitmap& src, int32_t x, int32_t y);
  // The same, clipped to clip as well (in this bitmap's coordinates).
  void blit(const Bitmap& src, int32_t x, int32_t y, const Rect& clip);

  int32_t width() const { return m_width; }
  int32_t height() const { return m_height; }
  int32_t stride() const { return m_width * 4; }
  bool empty() const { return m_width == 0 || m_height == 0; }
  uint8_t* row(int32_t y) { return m_pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(stride()); }
  const uint8_t* row(int32_t y) const {
    return m_pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(stride());
  }
  uint8_t* data() { return m_pixels.data(); }
  const uint8_t* data() const { return m_pixels.data(); }
  // 0xAARRGGBB of one pixel; 0 outside the bitmap.
  uint32_t pixel(int32_t x, int32_t y) const;
  void setPixel(int32_t x, int32_t y, uint32_t argb);

 private:
  int32_t m_width = 0;
  int32_t m_height = 0;
  std::vector<uint8_t> m_pixels;
};

}  // namespace platform::render
