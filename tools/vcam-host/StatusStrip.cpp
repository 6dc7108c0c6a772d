/*
 * Paints one line of status text into a bitmap kept between calls and places it along the window's
 * bottom edge. A strip exists only if its text renderer could be made, so draw uses the renderer
 * unchecked.
 */
#include "StatusStrip.h"

#include "platform/window/WindowSystem.h"

namespace vcamhost {

namespace {
constexpr int32_t kFontPixels = 15;
constexpr int32_t kMargin = 10;
}  // namespace

std::unique_ptr<StatusStrip> StatusStrip::create(std::string* error) {
  std::unique_ptr<TextRenderer> text = TextRenderer::create(kFontPixels, error);
  if (!text) {
    return nullptr;
  }
  return std::unique_ptr<StatusStrip>(new StatusStrip(std::move(text)));
}

void StatusStrip::draw(platform::WindowHandle window, int32_t width, int32_t height, const std::string& text) {
  if (width <= 0) {
    return;
  }
  if (m_pixels.width() != width || m_pixels.height() != kHeight) {
    m_pixels.reset(width, kHeight, kBackground);
  } else {
    m_pixels.fill(kBackground);
  }
  // The line in the strip's middle: the baseline where ascent and descent leave equal room.
  const int32_t baseline = (kHeight + m_text->ascent() - m_text->descent()) / 2;
  // The limit leaves the margin free on both sides: a window 576 wide gives the text 556 pixels.
  m_text->draw(m_pixels, kMargin, baseline, text, kTextColour, width - 2 * kMargin);
  platform::windowSystem().drawBitmap(window, m_pixels, 0, height - kHeight);
}

}  // namespace vcamhost
