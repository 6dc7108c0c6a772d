#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "TextRenderer.h"
#include "platform/render/Bitmap.h"
#include "platform/window/WindowTypes.h"

namespace vcamhost {

// The host window's status line: a strip along the bottom of its top-level window, below the plug-in's
// page, showing one line of text. Drawn into the top level's own pixels on the UI thread.
class StatusStrip {
 public:
  static constexpr int32_t kHeight = 28;
  static constexpr uint32_t kBackground = 0xFF23262A;
  static constexpr uint32_t kTextColour = 0xFFE8EAED;

  // Null without a usable font (the host then runs without its status line); error says why.
  static std::unique_ptr<StatusStrip> create(std::string* error);

  // The strip for a window width x height with this text, drawn into the window at its bottom.
  void draw(platform::WindowHandle window, int32_t width, int32_t height, const std::string& text);
  // The strip as last drawn (for tests).
  const platform::render::Bitmap& pixels() const { return m_pixels; }

 private:
  explicit StatusStrip(std::unique_ptr<TextRenderer> text) : m_text(std::move(text)) {}

  std::unique_ptr<TextRenderer> m_text;
  platform::render::Bitmap m_pixels;
};

}  // namespace vcamhost
