#pragma once
#include <cstdint>
#include <memory>

#include "RenderDevice.h"
#include "platform/window/WindowTypes.h"

namespace platform::render {

// The entry to a window system's drawing: capabilities and device creation. Made by
// WindowSystem::createRenderSystem; used on the thread that owns the windows it draws into.
class RenderSystem {
 public:
  virtual ~RenderSystem() = default;
  // The adapter transforms vertices itself (else the device processes them in software).
  virtual bool hardwareVertexProcessing() const = 0;
  virtual int32_t createDevice(WindowHandle focusWindow, bool hardwareVertexProcessing,
                               std::unique_ptr<RenderDevice>* device) = 0;
};

}  // namespace platform::render
