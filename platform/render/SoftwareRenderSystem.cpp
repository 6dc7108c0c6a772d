/*
 * Renders YUV pictures on the CPU into a bitmap kept in memory and hands that bitmap to the window
 * system when presented. A device takes its bitmap size from the focus window's client rectangle;
 * callers lock an image, write its rows, and a fan draw or a stretch then converts them into the
 * bitmap through stretchYuv. The render system and its devices share one script, which decides
 * whether creation fails and counts what succeeds. A fan draw must lie between beginScene and
 * endScene, while clear, the stretches and present work outside a scene too.
 */
#include "SoftwareRenderSystem.h"

#include <cmath>
#include <vector>

#include "Bitmap.h"
#include "MemoryVertexBuffer.h"
#include "PixelOps.h"
#include "platform/window/WindowSystem.h"

namespace platform::render {

namespace {

int32_t rowBytes(SurfaceFormat format, int32_t width) { return format == SurfaceFormat::YUY2 ? width * 2 : width; }

// Holds all planes in one buffer that is never resized, so the pointer given by lock stays valid
// as long as the image lives.
class SoftwareImage final : public RenderImage {
 public:
  SoftwareImage(int32_t width, int32_t height, SurfaceFormat format, int32_t alignment)
      : m_width(width), m_height(height), m_format(format) {
    const int32_t bytes = rowBytes(format, width);
    // Rounds up to a multiple of the alignment: a YUY2 row of 100 pixels has 200 bytes and gets a
    // pitch of 256 when the alignment is 256. An alignment of 1 or less leaves the rows packed.
    m_pitch = alignment > 1 ? (bytes + alignment - 1) / alignment * alignment : bytes;
    // The chroma rows are rounded up so that an odd height keeps chroma for its last line: height
    // 5 gives 5 + 3 = 8 rows.
    const int32_t rows = format == SurfaceFormat::NV12 ? height + (height + 1) / 2 : height;
    m_bits.assign(static_cast<size_t>(m_pitch) * static_cast<size_t>(rows), 0);
    // Black in either format: Y 16, U and V 128.
    for (int32_t y = 0; y < rows; ++y) {
      uint8_t* row = m_bits.data() + static_cast<size_t>(y) * static_cast<size_t>(m_pitch);
      // Runs to the pitch, not the width, so the padding is filled as well.
      for (int32_t x = 0; x < m_pitch; ++x) {
        if (format == SurfaceFormat::YUY2) {
          row[x] = (x & 1) == 0 ? 16 : 128;
        } else {
          row[x] = y < height ? 16 : 128;
        }
      }
    }
  }

  int32_t width() const override { return m_width; }
  int32_t height() const override { return m_height; }
  SurfaceFormat format() const override { return m_format; }
  // Refuses a second lock until unlock is called. The flags make no difference, as a lock here
  // never waits.
  int32_t lock(LockedRect* locked, uint32_t /*flags*/) override {
    if (locked == nullptr || m_locked) {
      return RenderResult::kInvalidCall;
    }
    m_locked = true;
    locked->bits = m_bits.data();
    locked->pitch = m_pitch;
    return RenderResult::kOk;
  }
  int32_t unlock() override {
    if (!m_locked) {
      return RenderResult::kInvalidCall;
    }
    m_locked = false;
    return RenderResult::kOk;
  }

  const uint8_t* bits() const { return m_bits.data(); }
  int32_t pitch() const { return m_pitch; }

 private:
  int32_t m_width;
  int32_t m_height;
  SurfaceFormat m_format;
  int32_t m_pitch = 0;
  bool m_locked = false;
  std::vector<uint8_t> m_bits;
};

// A type of its own, so that the cast in drawTexturedFan rejects vertex buffers of other kinds.
class SoftwareVertexBuffer final : public MemoryVertexBuffer {
 public:
  using MemoryVertexBuffer::MemoryVertexBuffer;
};

class SoftwareRenderDevice final : public RenderDevice {
 public:
  SoftwareRenderDevice(WindowSystem& windows, WindowHandle focus, const Rect& client,
                       std::shared_ptr<SoftwareRenderScript> script)
      : m_windows(windows), m_focus(focus), m_backBuffer(client.width(), client.height()), m_script(std::move(script)) {
    ++m_script->devicesCreated;
    ++m_script->devicesAlive;
  }
  ~SoftwareRenderDevice() override { --m_script->devicesAlive; }

  // Read from the script at each call, so a change there shows at once on a living device. It does
  // not stop the drawing calls.
  int32_t testCooperativeLevel() override { return m_script->cooperativeLevel; }

  int32_t createTexture(int32_t width, int32_t height, SurfaceFormat format, bool /*softwareProcessing*/,
                        std::unique_ptr<RenderImage>* texture) override {
    // Arguments are checked before the scripted failure, so a bad size gives kInvalidCall even
    // while failTexture is set. The counter moves only past both checks.
    if (texture == nullptr || width <= 0 || height <= 0) {
      return RenderResult::kInvalidCall;
    }
    if (m_script->failTexture) {
      return RenderResult::kOutOfVideoMemory;
    }
    ++m_script->texturesCreated;
    *texture = std::make_unique<SoftwareImage>(width, height, format, m_script->pitchAlignment);
    return RenderResult::kOk;
  }

  // Makes the same image type as createTexture, but with its own failure switch and counter.
  int32_t createOffscreenPlainSurface(int32_t width, int32_t height, SurfaceFormat format,
                                      std::unique_ptr<RenderImage>* surface) override {
    if (surface == nullptr || width <= 0 || height <= 0) {
      return RenderResult::kInvalidCall;
    }
    if (m_script->failSurface) {
      return RenderResult::kOutOfVideoMemory;
    }
    ++m_script->surfacesCreated;
    *surface = std::make_unique<SoftwareImage>(width, height, format, m_script->pitchAlignment);
    return RenderResult::kOk;
  }

  int32_t createVertexBuffer(size_t vertices, std::unique_ptr<RenderVertexBuffer>* buffer) override {
    if (buffer == nullptr || vertices == 0) {
      return RenderResult::kInvalidCall;
    }
    ++m_script->vertexBuffersCreated;
    *buffer = std::make_unique<SoftwareVertexBuffer>(vertices);
    return RenderResult::kOk;
  }

  int32_t clear(uint32_t argb) override {
    m_backBuffer.fill(argb);
    return RenderResult::kOk;
  }
  int32_t beginScene() override {
    // Scenes do not nest: a second begin fails and leaves the open scene as it was.
    if (m_inScene) {
      return RenderResult::kInvalidCall;
    }
    m_inScene = true;
    return RenderResult::kOk;
  }
  int32_t endScene() override {
    if (!m_inScene) {
      return RenderResult::kInvalidCall;
    }
    m_inScene = false;
    return RenderResult::kOk;
  }

  int32_t drawTexturedFan(RenderImage& texture, RenderVertexBuffer& vertices) override {
    auto* image = dynamic_cast<SoftwareImage*>(&texture);
    auto* buffer = dynamic_cast<SoftwareVertexBuffer*>(&vertices);
    // The size check also guards the read of vertex 0 below.
    if (!m_inScene || image == nullptr || buffer == nullptr || buffer->size() < 3) {
      return RenderResult::kInvalidCall;
    }
    // The fan's bounding box, texture coordinates 0..1 across it.
    float left = buffer->vertices()[0].x, right = left, top = buffer->vertices()[0].y, bottom = top;
    // Only positions count here; colours and texture coordinates are ignored. Corners (10, 20) and
    // (330, 260) give a target 320 wide and 240 high.
    for (const Vertex& v : buffer->vertices()) {
      left = std::fmin(left, v.x);
      right = std::fmax(right, v.x);
      top = std::fmin(top, v.y);
      bottom = std::fmax(bottom, v.y);
    }
    // The casts cut off the fraction: 10.7 becomes 10.
    const Rect to{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                  static_cast<int32_t>(bottom)};
    stretchYuv(image->format(), image->bits(), image->pitch(), image->width(), image->height(), m_backBuffer, to);
    return RenderResult::kOk;
  }

  int32_t stretchToBackBuffer(RenderImage& surface) override {
    return stretchRectToBackBuffer(surface, Rect{0, 0, m_backBuffer.width(), m_backBuffer.height()});
  }
  int32_t stretchRectToBackBuffer(RenderImage& surface, const Rect& to) override {
    auto* image = dynamic_cast<SoftwareImage*>(&surface);
    if (image == nullptr) {
      return RenderResult::kInvalidCall;
    }
    stretchYuv(image->format(), image->bits(), image->pitch(), image->width(), image->height(), m_backBuffer, to);
    return RenderResult::kOk;
  }

  int32_t present() override {
    if (!m_windows.drawBitmap(m_focus, m_backBuffer, 0, 0)) {
      return RenderResult::kInvalidCall;
    }
    // Counts only the frames that the window system accepted.
    ++m_script->presents;
    return RenderResult::kOk;
  }

 private:
  WindowSystem& m_windows;
  WindowHandle m_focus;
  Bitmap m_backBuffer;
  bool m_inScene = false;
  std::shared_ptr<SoftwareRenderScript> m_script;
};

}  // namespace

SoftwareRenderSystem::SoftwareRenderSystem(WindowSystem& windows, std::shared_ptr<SoftwareRenderScript> script)
    : m_windows(windows), m_script(std::move(script)) {
  // Goes through the member, because the parameter is empty after the move.
  ++m_script->systemsCreated;
}

bool SoftwareRenderSystem::hardwareVertexProcessing() const { return m_script->hardwareVertexProcessing; }

// The device keeps a reference to the window system, which must therefore outlive it, and a share
// of the script. On failure the caller's pointer is left untouched.
int32_t SoftwareRenderSystem::createDevice(WindowHandle focusWindow, bool /*hardwareVertexProcessing*/,
                                           std::unique_ptr<RenderDevice>* device) {
  Rect client;
  if (device == nullptr || !m_windows.getClientRect(focusWindow, &client)) {
    return RenderResult::kInvalidCall;
  }
  if (m_script->failCreateDevice) {
    return RenderResult::kFail;
  }
  *device = std::make_unique<SoftwareRenderDevice>(m_windows, focusWindow, client, m_script);
  return RenderResult::kOk;
}

}  // namespace platform::render
