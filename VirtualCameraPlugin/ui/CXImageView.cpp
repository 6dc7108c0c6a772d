#include "CXImageView.h"

#include "platform/window/WindowSystem.h"

CXImageView::~CXImageView() { destroyWindow(); }

bool CXImageView::create(platform::WindowHandle parent, const platform::Rect& rect) {
  m_window = platform::windowSystem().createWindow(
      parent, rect, [this](uint32_t message, uintptr_t wParam, intptr_t lParam) { return onMessage(message, wParam, lParam); });
  if (m_window != nullptr) {
    platform::windowSystem().showWindow(m_window, true);
  }
  return m_window != nullptr;
}

void CXImageView::destroyWindow() {
  if (m_window != nullptr) {
    platform::WindowHandle window = m_window;
    m_window = nullptr;
    platform::windowSystem().destroyWindow(window);
  }
}

void CXImageView::setImage(std::unique_ptr<platform::HostImage> image) { m_image = std::move(image); }

intptr_t CXImageView::onMessage(uint32_t message, uintptr_t /*wParam*/, intptr_t /*lParam*/) {
  if (message == platform::WM_DESTROY) {
    m_window = nullptr;
  }
  return 0;
}
