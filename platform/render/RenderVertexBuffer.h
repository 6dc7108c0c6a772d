#pragma once
#include <cstddef>
#include <cstdint>

#include "RenderTypes.h"

namespace platform::render {

// Vertices a device made, drawn as a triangle fan. Released before its device.
class RenderVertexBuffer {
 public:
  virtual ~RenderVertexBuffer() = default;
  virtual size_t size() const = 0;  // vertices
  virtual int32_t lock(Vertex** vertices) = 0;
  virtual int32_t unlock() = 0;
};

}  // namespace platform::render
