/*
 * Runs a child window that paints a stretched image through an off-screen bitmap. The window
 * system calls back into this object, and a paint message leads to OnPaint(). The handle is
 * cleared by destroyWindow() or by the destroy message, whichever comes first.
 */
#include "CXImageView.h"

#include "platform/render/PixelOps.h"
#include "platform/window/WindowSystem.h"

// The window's callback captures this object, so the window has to go before the members do.
CXImageView::~CXImageView() { destroyWindow(); }

bool CXImageView::create(platform::WindowHandle parent, const platform::Rect& rect) {
  m_window = platform::windowSystem().createWindow(
      parent, rect,
      [this](uint32_t message, uintptr_t wParam, intptr_t lParam) { return onMessage(message, wParam, lParam); });
  if (m_window != nullptr) {
    platform::windowSystem().showWindow(m_window, true);
  }
  return m_window != nullptr;
}

void CXImageView::destroyWindow() {
  // Taking and clearing the handle in one step makes a second call find null and do nothing.
  platform::WindowHandle window = m_window.exchange(nullptr);
  if (window != nullptr) {
    platform::windowSystem().destroyWindow(window);
  }
}

// Requests no repaint: the new picture shows from the next paint message on.
void CXImageView::setImage(std::unique_ptr<platform::HostImage> image) { m_pImage = std::move(image); }

intptr_t CXImageView::onMessage(uint32_t message, uintptr_t /*wParam*/, intptr_t /*lParam*/) {
  switch (message) {
    case platform::WM_ERASEBKGND:
      // Counts as erased: the paint covers every pixel, so nothing flickers.
      return 1;
    case platform::WM_PAINT:
      OnPaint();
      return 0;
    case platform::WM_DESTROY:
      m_window = nullptr;
      return 0;
    default:
      return 0;
  }
}

void CXImageView::OnPaint() {
  platform::WindowSystem& windows = platform::windowSystem();
  platform::Rect rect;
  if (!windows.getWindowRect(m_window, &rect)) {
    return;
  }
  const int32_t w = rect.width();
  const int32_t h = rect.height();
  if (m_hBitmap.width() != w || m_hBitmap.height() != h) {
    m_hBitmap.reset(w, h, kBackground);
  } else {
    // Wipes the last picture, which would otherwise remain after the image was set to null.
    m_hBitmap.fill(kBackground);
  }
  if (m_pImage && m_pImage->pixels() != nullptr) {
    // The row stride is four bytes per pixel without padding, so 400 bytes for a width of 100.
    platform::render::drawImage(m_pImage->pixels(), m_pImage->width() * 4, m_pImage->width(), m_pImage->height(),
                                m_hBitmap, platform::Rect{0, 0, w, h});
  }
  windows.drawBitmap(m_window, m_hBitmap, 0, 0);
}
