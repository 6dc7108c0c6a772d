#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "RenderImage.h"
#include "RenderTypes.h"
#include "RenderVertexBuffer.h"
#include "platform/window/WindowTypes.h"

namespace platform::render {

// Draws into one window (its focus window) through a back buffer of that window's client size at creation,
// shown by present. Objects it made must be released before it. All calls on the window's thread.
class RenderDevice {
 public:
  virtual ~RenderDevice() = default;

  // kOk while usable; kDeviceLost while it cannot draw (frames are dropped); kDeviceNotReset when its
  // objects were lost and it must be released and made again.
  virtual int32_t testCooperativeLevel() = 0;

  virtual int32_t createTexture(int32_t width, int32_t height, SurfaceFormat format, bool softwareProcessing,
                                std::unique_ptr<RenderImage>* texture) = 0;
  virtual int32_t createOffscreenPlainSurface(int32_t width, int32_t height, SurfaceFormat format,
                                              std::unique_ptr<RenderImage>* surface) = 0;
  virtual int32_t createVertexBuffer(size_t vertices, std::unique_ptr<RenderVertexBuffer>* buffer) = 0;

  // Fills the back buffer with one colour (0xAARRGGBB).
  virtual int32_t clear(uint32_t argb) = 0;
  virtual int32_t beginScene() = 0;
  virtual int32_t endScene() = 0;
  // The texture on stage 0, the vertices as stream 0, drawn as a fan of (vertices - 2) triangles.
  virtual int32_t drawTexturedFan(RenderImage& texture, RenderVertexBuffer& vertices) = 0;
  // The whole surface onto the whole back buffer, linear filtering.
  virtual int32_t stretchToBackBuffer(RenderImage& surface) = 0;
  // The whole surface onto the rectangle `to` of the back buffer, linear filtering.
  virtual int32_t stretchRectToBackBuffer(RenderImage& surface, const Rect& to) = 0;
  // Shows the back buffer in the focus window.
  virtual int32_t present() = 0;
};

}  // namespace platform::render
