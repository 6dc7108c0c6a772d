#pragma once
#include <vector>

#include "RenderVertexBuffer.h"

namespace platform::render {

// Vertices kept in ordinary memory, as both backends keep them; each backend derives its own type so that
// a device takes only the buffers it made.
class MemoryVertexBuffer : public RenderVertexBuffer {
 public:
  explicit MemoryVertexBuffer(size_t count) : m_vertices(count) {}
  size_t size() const override { return m_vertices.size(); }
  int32_t lock(Vertex** vertices) override {
    if (vertices == nullptr) {
      return RenderResult::kInvalidCall;
    }
    *vertices = m_vertices.data();
    return RenderResult::kOk;
  }
  int32_t unlock() override { return RenderResult::kOk; }
  const std::vector<Vertex>& vertices() const { return m_vertices; }

 private:
  std::vector<Vertex> m_vertices;
};

}  // namespace platform::render
