/*
 * Finds the sans-serif font file through fontconfig, opens it with FreeType at one pixel height
 * and blends UTF-8 text into a bitmap glyph by glyph. create() fills the library and face that
 * draw() relies on, and hands out no renderer unless both are ready. draw() decodes one code point
 * at a time, has FreeType render it into the face's glyph slot and mixes that coverage into the
 * pixels. The next load overwrites the slot, so two threads cannot share a renderer.
 */
#include "TextRenderer.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

namespace vcamhost {

// The face must go before the library: FT_Done_FreeType also frees the faces still open, and a
// later FT_Done_Face would touch freed memory. The null checks cover a create() that failed
// halfway.
struct TextRenderer::Library {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~Library() {
    if (face != nullptr) {
      FT_Done_Face(face);
    }
    if (library != nullptr) {
      FT_Done_FreeType(library);
    }
  }
};

namespace {

// The file of the font that fontconfig gives for sans-serif; empty when there is none.
std::string sansSerifFile() {
  std::string file;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) {
    return file;
  }
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  if (pattern != nullptr) {
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcChar8* path = nullptr;
    if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr) {
      // The path points into the match, so it is copied before the match is destroyed.
      file = reinterpret_cast<const char*>(path);
    }
    if (match != nullptr) {
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
  }
  FcConfigDestroy(config);
  return file;
}

// The next code point of UTF-8 text; malformed bytes read as U+FFFD, one byte each.
char32_t nextCodePoint(std::string_view text, size_t* at) {
  const auto lead = static_cast<unsigned char>(text[*at]);
  // The lead byte's top bits give the length; a stray continuation byte such as 0x80 gives 0.
  const int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
  if (length == 0 || *at + static_cast<size_t>(length) > text.size()) {
    ++*at;
    return 0xFFFD;
  }
  // Keeps the lead's payload bits, 0x1F for two bytes. For C3 A9 that is 3, then 3 << 6 | 0x29 =
  // 0xE9.
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[*at + static_cast<size_t>(i)]);
    if ((next >> 6) != 2) {
      ++*at;
      return 0xFFFD;
    }
    code = code << 6 | (next & 0x3F);
  }
  *at += static_cast<size_t>(length);
  return code;
}

// Weighted mean, with 127 added to round to nearest: alpha 0 returns under, 255 returns over, and
// 255 over 0 at alpha 128 gives 128.
uint8_t blend(uint8_t under, uint8_t over, uint32_t alpha) {
  return static_cast<uint8_t>((over * alpha + under * (255 - alpha) + 127) / 255);
}

}  // namespace

std::unique_ptr<TextRenderer> TextRenderer::create(int32_t pixelHeight, std::string* error) {
  const std::string file = sansSerifFile();
  if (file.empty()) {
    *error = "fontconfig found no sans-serif font";
    return nullptr;
  }
  std::unique_ptr<TextRenderer> renderer(new TextRenderer());
  renderer->m_library = std::make_unique<Library>();
  Library& lib = *renderer->m_library;
  // The order matters, as each step needs the one before. A width of 0 means the same as the
  // height.
  if (FT_Init_FreeType(&lib.library) != 0 || FT_New_Face(lib.library, file.c_str(), 0, &lib.face) != 0 ||
      FT_Set_Pixel_Sizes(lib.face, 0, static_cast<FT_UInt>(pixelHeight)) != 0) {
    *error = "FreeType cannot load the font " + file;
    return nullptr;
  }
  // FreeType metrics are in 1/64 pixel, and the descender is negative below the baseline: -320 >>
  // 6 is -5, stored as 5.
  renderer->m_ascent = static_cast<int32_t>(lib.face->size->metrics.ascender >> 6);
  renderer->m_descent = static_cast<int32_t>(-(lib.face->size->metrics.descender >> 6));
  return renderer;
}

// Defined here because unique_ptr needs the complete Library to delete it.
TextRenderer::~TextRenderer() = default;

int32_t TextRenderer::draw(platform::render::Bitmap& bitmap, int32_t x, int32_t y, std::string_view text,
                           uint32_t colour, int32_t maxWidth) {
  FT_Face face = m_library->face;
  const int32_t limit = std::min(bitmap.width(), x + maxWidth);
  int32_t pen = x;
  size_t at = 0;
  while (at < text.size()) {
    const char32_t code = nextCodePoint(text, &at);
    if (FT_Load_Char(face, code, FT_LOAD_RENDER) != 0) {
      continue;
    }
    const FT_GlyphSlot glyph = face->glyph;
    const int32_t advance = static_cast<int32_t>(glyph->advance.x >> 6);
    // Tested before drawing, so a character whose advance does not fit is left out whole.
    if (pen + advance > limit) {
      break;  // the rest does not fit
    }
    const FT_Bitmap& shape = glyph->bitmap;
    for (unsigned int row = 0; row < shape.rows; ++row) {
      // bitmap_top counts upwards from the baseline while rows count down: with y 20 and top 12,
      // row 0 lands on 8.
      const int32_t py = y - glyph->bitmap_top + static_cast<int32_t>(row);
      if (py < 0 || py >= bitmap.height()) {
        continue;
      }
      const unsigned char* coverage = shape.buffer + static_cast<ptrdiff_t>(row) * shape.pitch;
      for (unsigned int column = 0; column < shape.width; ++column) {
        const int32_t px = pen + glyph->bitmap_left + static_cast<int32_t>(column);
        // Ink can reach outside the glyph's advance, so each pixel is clipped as well.
        if (px < 0 || px >= limit || coverage[column] == 0) {
          continue;
        }
        uint8_t* p = bitmap.row(py) + static_cast<size_t>(px) * 4;
        const uint32_t alpha = coverage[column];
        // Blue, green and red in memory order; the fourth byte stays as it was and the colour's
        // alpha is not used.
        p[0] = blend(p[0], static_cast<uint8_t>(colour), alpha);
        p[1] = blend(p[1], static_cast<uint8_t>(colour >> 8), alpha);
        p[2] = blend(p[2], static_cast<uint8_t>(colour >> 16), alpha);
      }
    }
    pen += advance;
  }
  return pen - x;
}

}  // namespace vcamhost
