/*
 * Fills, copies and reads 32-bit pixels in one contiguous block of rows. Rectangles are clipped to
 * the bitmap before a pixel is touched, so callers may pass coordinates outside it. The other
 * fills all end in fillRect, and the short blit is the clipped one with the whole bitmap as its
 * clip.
 */
#include "Bitmap.h"

#include <algorithm>
#include <cstring>

namespace platform::render {

namespace {
// Writing byte by byte fixes the order in memory whatever the machine's endianness: 0xFF102030 is
// stored as 30 20 10 FF.
void store(uint8_t* p, uint32_t argb) {
  p[0] = static_cast<uint8_t>(argb);
  p[1] = static_cast<uint8_t>(argb >> 8);
  p[2] = static_cast<uint8_t>(argb >> 16);
  p[3] = static_cast<uint8_t>(argb >> 24);
}
}  // namespace

void Bitmap::reset(int32_t width, int32_t height, uint32_t argb) {
  m_width = std::max(width, 0);
  m_height = std::max(height, 0);
  m_pixels.assign(static_cast<size_t>(m_width) * static_cast<size_t>(m_height) * 4, 0);
  fill(argb);
}

void Bitmap::fill(uint32_t argb) { fillRect(Rect{0, 0, m_width, m_height}, argb); }

void Bitmap::fillRect(const Rect& rect, uint32_t argb) {
  const int32_t left = std::max(rect.left, 0);
  const int32_t right = std::min(rect.right, m_width);
  const int32_t top = std::max(rect.top, 0);
  const int32_t bottom = std::min(rect.bottom, m_height);
  for (int32_t y = top; y < bottom; ++y) {
    uint8_t* p = row(y) + static_cast<size_t>(left) * 4;
    for (int32_t x = left; x < right; ++x, p += 4) {
      store(p, argb);
    }
  }
}

void Bitmap::fillOutside(const Rect& rect, uint32_t argb) {
  // Keeping bottom at or below top means the four bands never overlap. In a 100x80 bitmap, a rect
  // from (10, 20) to (90, 60) leaves rows 0-19 and 60-79, then columns 0-9 and 90-99 between them.
  const int32_t top = std::clamp(rect.top, 0, m_height);
  const int32_t bottom = std::clamp(rect.bottom, top, m_height);
  fillRect(Rect{0, 0, m_width, top}, argb);
  fillRect(Rect{0, bottom, m_width, m_height}, argb);
  fillRect(Rect{0, top, rect.left, bottom}, argb);
  fillRect(Rect{rect.right, top, m_width, bottom}, argb);
}

void Bitmap::blit(const Bitmap& src, int32_t x, int32_t y) { blit(src, x, y, Rect{0, 0, m_width, m_height}); }

void Bitmap::blit(const Bitmap& src, int32_t x, int32_t y, const Rect& clip) {
  const int32_t left = std::max({x, clip.left, 0});
  const int32_t right = std::min({x + src.width(), clip.right, m_width});
  const int32_t top = std::max({y, clip.top, 0});
  const int32_t bottom = std::min({y + src.height(), clip.bottom, m_height});
  // A negative width would turn into a huge size_t in the memcpy; an empty row range simply ends
  // the loop.
  if (left >= right) {
    return;
  }
  for (int32_t row = top; row < bottom; ++row) {
    // Subtracting x and y maps back into the source: with x = -5, left is 0 and copying starts at
    // source column 5.
    std::memcpy(this->row(row) + static_cast<size_t>(left) * 4, src.row(row - y) + static_cast<size_t>(left - x) * 4,
                static_cast<size_t>(right - left) * 4);
  }
}

uint32_t Bitmap::pixel(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= m_width || y >= m_height) {
    return 0;
  }
  const uint8_t* p = row(y) + static_cast<size_t>(x) * 4;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void Bitmap::setPixel(int32_t x, int32_t y, uint32_t argb) {
  if (x >= 0 && y >= 0 && x < m_width && y < m_height) {
    store(row(y) + static_cast<size_t>(x) * 4, argb);
  }
}

}  // namespace platform::render
