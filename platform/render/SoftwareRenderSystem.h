#pragma once
#include <memory>

#include "RenderSystem.h"
#include "SoftwareRenderScript.h"

namespace platform {
class WindowSystem;
}

namespace platform::render {

// Draws on the CPU into the windows of a window system: the back buffer is a memory bitmap of the focus
// window's client size, present copies it into the window. Textures and surfaces hold their pictures in
// memory and are converted to BGRA when drawn. Only axis-aligned quads are drawn (the preview's only use).
class SoftwareRenderSystem final : public RenderSystem {
 public:
  SoftwareRenderSystem(WindowSystem& windows, std::shared_ptr<SoftwareRenderScript> script);

  bool hardwareVertexProcessing() const override;
  int32_t createDevice(WindowHandle focusWindow, bool hardwareVertexProcessing,
                       std::unique_ptr<RenderDevice>* device) override;

 private:
  WindowSystem& m_windows;
  std::shared_ptr<SoftwareRenderScript> m_script;
};

}  // namespace platform::render
