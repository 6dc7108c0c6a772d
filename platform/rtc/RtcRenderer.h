#pragma once
#include <cstdint>
#include <mutex>

#include "platform/render/Bitmap.h"
#include "platform/rtc/Nimbra20.h"
#include "platform/window/WindowTypes.h"

namespace platform::rtc {

// The preview renderer: draws each received picture into one window of the process's window system,
// scaled to the window's client area (mode 1 keeps the picture's aspect with black bars). A window that
// is not on screen is not drawn into. Thread-safe; pictures come on the connections' streaming threads.
class RtcRenderer {
 public:
  RtcRenderer(WindowHandle window, int32_t mode);

  // 0 when drawn or skipped (window hidden); -1 for a frame without a readable NV12 picture or a window
  // that is gone.
  int32_t render(const NB_VideoFrame* frame);
  uint64_t drawn() const;

 private:
  mutable std::mutex m_mutex;
  WindowHandle m_window;
  int32_t m_mode;
  render::Bitmap m_bitmap;
  uint64_t m_drawn = 0;
};

}  // namespace platform::rtc
