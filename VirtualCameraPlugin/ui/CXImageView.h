#pragma once
#include <memory>

#include "platform/window/HostImage.h"
#include "platform/window/WindowTypes.h"

// The preview control: a child window that shows the host's placeholder image while no stream is drawn.
// Owns its image object. Used on the window thread.
class CXImageView {
 public:
  static constexpr int kControlId = 1000;

  CXImageView() = default;
  ~CXImageView();
  CXImageView(const CXImageView&) = delete;
  CXImageView& operator=(const CXImageView&) = delete;

  bool create(platform::WindowHandle parent, const platform::Rect& rect);
  void destroyWindow();
  platform::WindowHandle window() const { return m_window; }

  // Takes ownership of the image (null clears it).
  void setImage(std::unique_ptr<platform::HostImage> image);
  const platform::HostImage* image() const { return m_image.get(); }

 private:
  intptr_t onMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);

  platform::WindowHandle m_window = nullptr;
  std::unique_ptr<platform::HostImage> m_image;
};
