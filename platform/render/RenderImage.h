#pragma once
#include <cstdint>

#include "RenderTypes.h"

namespace platform::render {

// A picture a device made: a texture (drawn through a quad) or a plain surface (stretched onto the back
// buffer). Released before its device. Used on the thread that uses the device.
class RenderImage {
 public:
  virtual ~RenderImage() = default;
  virtual int32_t width() const = 0;
  virtual int32_t height() const = 0;
  virtual SurfaceFormat format() const = 0;
  // The whole picture for writing; flags: kLockDoNotWait or 0.
  virtual int32_t lock(LockedRect* locked, uint32_t flags) = 0;
  virtual int32_t unlock() = 0;
};

}  // namespace platform::render
