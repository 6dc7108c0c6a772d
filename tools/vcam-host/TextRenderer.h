#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/render/Bitmap.h"

namespace vcamhost {

// Draws one line of UTF-8 text into a bitmap with the system's sans-serif font (fontconfig finds it,
// FreeType draws it, anti-aliased). A character the font lacks shows as the font's missing-glyph box.
// One thread at a time.
class TextRenderer {
 public:
  // Null when no font can be found or loaded; error says why.
  static std::unique_ptr<TextRenderer> create(int32_t pixelHeight, std::string* error);
  ~TextRenderer();
  TextRenderer(const TextRenderer&) = delete;
  TextRenderer& operator=(const TextRenderer&) = delete;

  // The text with its left end at x and its baseline at y, blended over the bitmap in colour (0xAARRGGBB),
  // clipped to the bitmap and to maxWidth pixels. Returns the width drawn.
  int32_t draw(platform::render::Bitmap& bitmap, int32_t x, int32_t y, std::string_view text, uint32_t colour,
               int32_t maxWidth);
  // How far above and below the baseline the font reaches.
  int32_t ascent() const { return m_ascent; }
  int32_t descent() const { return m_descent; }

 private:
  struct Library;
  TextRenderer() = default;

  std::unique_ptr<Library> m_library;
  int32_t m_ascent = 0;
  int32_t m_descent = 0;
};

}  // namespace vcamhost
