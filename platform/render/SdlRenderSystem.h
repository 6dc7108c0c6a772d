#pragma once
#include <memory>

#include "RenderSystem.h"

namespace platform {
class SdlWindowSystem;
}

namespace platform::render {

// Devices on the SDL renderer of the focus window's top level. The back buffer is a render-target
// texture of the focus window's client size; textures are streaming textures in their own YUV format,
// drawn through the quad with SDL's geometry call; plain surfaces are converted on the CPU and
// stretched. Render-target and device resets of SDL make every device report "not reset". SDL thread
// only.
class SdlRenderSystem final : public RenderSystem {
 public:
  explicit SdlRenderSystem(SdlWindowSystem& windows) : m_windows(windows) {}

  bool hardwareVertexProcessing() const override;
  int32_t createDevice(WindowHandle focusWindow, bool hardwareVertexProcessing,
                       std::unique_ptr<RenderDevice>* device) override;

 private:
  SdlWindowSystem& m_windows;
};

}  // namespace platform::render
