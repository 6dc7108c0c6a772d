#pragma once
#include <atomic>
#include <memory>

#include "platform/render/Bitmap.h"
#include "platform/window/HostImage.h"
#include "platform/window/WindowTypes.h"

// The preview control: a child window that paints the host's placeholder image, stretched over the whole
// control on a dark background. The live preview is drawn into the same window; whenever the control
// repaints itself, the placeholder shows until the next frame. Owns its image. Used on the window thread, but for
// `window()`.
class CXImageView {
 public:
  static constexpr int kControlId = 1000;
  // RGB(25, 28, 30) behind the image.
  static constexpr uint32_t kBackground = 0xFF191C1E;

  CXImageView() = default;
  ~CXImageView();
  CXImageView(const CXImageView&) = delete;
  CXImageView& operator=(const CXImageView&) = delete;

  bool create(platform::WindowHandle parent, const platform::Rect& rect);
  void destroyWindow();
  // Read by the decoder's thread too (is the preview on screen?); a stale handle is harmless, the window
  // system knows it no more.
  platform::WindowHandle window() const { return m_window.load(); }

  // Takes ownership of the image (null clears it).
  void setImage(std::unique_ptr<platform::HostImage> image);
  const platform::HostImage* image() const { return m_pImage.get(); }
  // The off-screen bitmap of the last paint (empty before the first).
  const platform::render::Bitmap& paintBitmap() const { return m_hBitmap; }

 private:
  intptr_t onMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
  void OnPaint();

  std::atomic<platform::WindowHandle> m_window{nullptr};
  // Kept between paints in the control's size, so that a repaint at the same size allocates nothing.
  platform::render::Bitmap m_hBitmap;
  std::unique_ptr<platform::HostImage> m_pImage;
};
