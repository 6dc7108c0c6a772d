/*
 * Scales an NV12 picture into a bitmap as large as the window's client area and draws it there.
 * render() checks the frame before taking the lock, then holds the lock through the window checks,
 * the scaling and the drawing, because callers on different streaming threads share the one
 * bitmap. The bitmap is kept between calls, and the count that drawn() reads rises only after
 * drawBitmap succeeds.
 */
#include "RtcRenderer.h"

#include "platform/render/PixelOps.h"
#include "platform/window/WindowSystem.h"

namespace platform::rtc {

namespace {

constexpr int32_t kKeepAspect = 1;

// The largest rectangle of the picture's aspect centred in the client area.
Rect fitted(int32_t width, int32_t height, const Rect& client) {
  // The products are taken in 64 bits and compared crosswise, so no ratio is rounded. A 1920x1080
  // picture in an 800x800 client compares 864000 with 1536000, takes the full width, and gets
  // height 450 and top 175.
  const int64_t cw = client.width();
  const int64_t ch = client.height();
  if (cw * height <= ch * width) {
    const auto h = static_cast<int32_t>(cw * height / width);
    const int32_t top = static_cast<int32_t>((ch - h) / 2);
    return Rect{0, top, static_cast<int32_t>(cw), top + h};
  }
  const auto w = static_cast<int32_t>(ch * width / height);
  const int32_t left = static_cast<int32_t>((cw - w) / 2);
  return Rect{left, 0, left + w, static_cast<int32_t>(ch)};
}

}  // namespace

RtcRenderer::RtcRenderer(WindowHandle window, int32_t mode) : m_window(window), m_mode(mode) {}

int32_t RtcRenderer::render(const NB_VideoFrame* frame) {
  if (frame == nullptr || frame->buffer == nullptr || frame->buffer->textureRecord == nullptr ||
      frame->buffer->textureRecord->texture == nullptr) {
    return -1;
  }
  const NB_Texture2D& texture = *frame->buffer->textureRecord->texture;
  const auto width = static_cast<int32_t>(texture.desc.width);
  const auto height = static_cast<int32_t>(texture.desc.height);
  if (texture.desc.format != NB_TEXTURE_FORMAT_NV12 || texture.planes[0] == nullptr || texture.planes[1] == nullptr ||
      width <= 0 || height <= 0 || texture.pitches[0] < texture.desc.width || texture.pitches[1] < texture.desc.width) {
    return -1;
  }
  WindowSystem& windows = windowSystem();
  std::lock_guard<std::mutex> guard(m_mutex);
  if (!windows.isWindow(m_window)) {
    return -1;
  }
  Rect client;
  if (!windows.isVisible(m_window) || !windows.getClientRect(m_window, &client) || client.width() <= 0 ||
      client.height() <= 0) {
    return 0;  // nothing on screen to scale into
  }
  if (m_bitmap.width() != client.width() || m_bitmap.height() != client.height()) {
    m_bitmap.reset(client.width(), client.height());
  } else {
    // An unchanged size paints the kept bitmap opaque black, or the bars of mode 1 could still
    // show an earlier picture.
    m_bitmap.fill(0xFF000000);
  }
  const Rect to = m_mode == kKeepAspect ? fitted(width, height, client) : client;
  render::stretchNv12(texture.planes[0], static_cast<int32_t>(texture.pitches[0]), texture.planes[1],
                      static_cast<int32_t>(texture.pitches[1]), width, height, m_bitmap, to);
  if (!windows.drawBitmap(m_window, m_bitmap, 0, 0)) {
    return -1;
  }
  ++m_drawn;
  return 0;
}

uint64_t RtcRenderer::drawn() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_drawn;
}

}  // namespace platform::rtc
