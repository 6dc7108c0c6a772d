#include "SdlRenderSystem.h"

#include <SDL.h>

#include <cstdio>
#include <vector>

#include "Bitmap.h"
#include "MemoryVertexBuffer.h"
#include "PixelOps.h"
#include "platform/window/SdlWindowSystem.h"

namespace platform::render {

namespace {

using State = std::shared_ptr<SdlRendererState>;

// Frees a texture unless its renderer has gone (and freed it already).
void destroyTexture(const State& state, SDL_Texture* texture) {
  if (texture != nullptr && state->renderer != nullptr) {
    SDL_DestroyTexture(texture);
  }
}

class SdlTexture final : public RenderImage {
 public:
  SdlTexture(State state, SDL_Texture* texture, int32_t width, int32_t height, SurfaceFormat format)
      : m_state(std::move(state)), m_texture(texture), m_width(width), m_height(height), m_format(format) {}
  ~SdlTexture() override { destroyTexture(m_state, m_texture); }

  int32_t width() const override { return m_width; }
  int32_t height() const override { return m_height; }
  SurfaceFormat format() const override { return m_format; }
  int32_t lock(LockedRect* locked, uint32_t /*flags*/) override {
    void* pixels = nullptr;
    int pitch = 0;
    if (locked == nullptr || m_state->renderer == nullptr ||
        SDL_LockTexture(m_texture, nullptr, &pixels, &pitch) != 0) {
      return RenderResult::kInvalidCall;
    }
    // A YUV streaming texture locks as one buffer: NV12's chroma follows the luma at pitch x height.
    locked->bits = static_cast<uint8_t*>(pixels);
    locked->pitch = pitch;
    return RenderResult::kOk;
  }
  int32_t unlock() override {
    if (m_state->renderer == nullptr) {
      return RenderResult::kInvalidCall;
    }
    SDL_UnlockTexture(m_texture);
    return RenderResult::kOk;
  }
  SDL_Texture* texture() const { return m_texture; }

 private:
  State m_state;
  SDL_Texture* m_texture;
  int32_t m_width;
  int32_t m_height;
  SurfaceFormat m_format;
};

// A plain surface: the picture in memory, converted to BGRA and uploaded when stretched.
class SdlSurface final : public RenderImage {
 public:
  SdlSurface(State state, SDL_Texture* upload, int32_t width, int32_t height, SurfaceFormat format)
      : m_state(std::move(state)), m_upload(upload), m_width(width), m_height(height), m_format(format) {
    m_pitch = format == SurfaceFormat::YUY2 ? width * 2 : width;
    const int32_t rows = format == SurfaceFormat::NV12 ? height + (height + 1) / 2 : height;
    m_bits.assign(static_cast<size_t>(m_pitch) * static_cast<size_t>(rows), 0);
  }
  ~SdlSurface() override { destroyTexture(m_state, m_upload); }

  int32_t width() const override { return m_width; }
  int32_t height() const override { return m_height; }
  SurfaceFormat format() const override { return m_format; }
  int32_t lock(LockedRect* locked, uint32_t /*flags*/) override {
    if (locked == nullptr) {
      return RenderResult::kInvalidCall;
    }
    locked->bits = m_bits.data();
    locked->pitch = m_pitch;
    return RenderResult::kOk;
  }
  int32_t unlock() override { return RenderResult::kOk; }

  SDL_Texture* upload() {
    // Converted into a bitmap kept with the surface: no picture-sized allocation a frame.
    if (m_converted.width() != m_width || m_converted.height() != m_height) {
      m_converted.reset(m_width, m_height);
    }
    stretchYuv(m_format, m_bits.data(), m_pitch, m_width, m_height, m_converted, Rect{0, 0, m_width, m_height});
    SDL_UpdateTexture(m_upload, nullptr, m_converted.data(), m_converted.stride());
    return m_upload;
  }

 private:
  State m_state;
  SDL_Texture* m_upload;
  int32_t m_width;
  int32_t m_height;
  SurfaceFormat m_format;
  int32_t m_pitch = 0;
  std::vector<uint8_t> m_bits;
  Bitmap m_converted;
};

class SdlVertexBuffer final : public MemoryVertexBuffer {
 public:
  using MemoryVertexBuffer::MemoryVertexBuffer;
};

class SdlRenderDevice final : public RenderDevice {
 public:
  SdlRenderDevice(State state, WindowHandle focus, SDL_Texture* backBuffer)
      : m_state(std::move(state)), m_focus(focus), m_backBuffer(backBuffer), m_generation(m_state->resetGeneration) {}
  ~SdlRenderDevice() override {
    if (m_state->owner != nullptr) {
      m_state->owner->dropTarget(m_focus, m_backBuffer);
    }
    destroyTexture(m_state, m_backBuffer);
  }

  int32_t testCooperativeLevel() override {
    if (m_state->renderer == nullptr || m_state->owner == nullptr || m_state->resetGeneration != m_generation) {
      return RenderResult::kDeviceNotReset;
    }
    return m_state->minimised ? RenderResult::kDeviceLost : RenderResult::kOk;
  }

  int32_t createTexture(int32_t width, int32_t height, SurfaceFormat format, bool /*softwareProcessing*/,
                        std::unique_ptr<RenderImage>* texture) override {
    if (texture == nullptr || m_state->renderer == nullptr) {
      return RenderResult::kInvalidCall;
    }
    const uint32_t sdlFormat = format == SurfaceFormat::YUY2 ? SDL_PIXELFORMAT_YUY2 : SDL_PIXELFORMAT_NV12;
    SDL_Texture* made = SDL_CreateTexture(m_state->renderer, sdlFormat, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (made == nullptr) {
      return RenderResult::kOutOfVideoMemory;
    }
    SDL_SetTextureScaleMode(made, SDL_ScaleModeLinear);
    *texture = std::make_unique<SdlTexture>(m_state, made, width, height, format);
    return RenderResult::kOk;
  }

  int32_t createOffscreenPlainSurface(int32_t width, int32_t height, SurfaceFormat format,
                                      std::unique_ptr<RenderImage>* surface) override {
    if (surface == nullptr || m_state->renderer == nullptr) {
      return RenderResult::kInvalidCall;
    }
    SDL_Texture* upload =
        SDL_CreateTexture(m_state->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (upload == nullptr) {
      return RenderResult::kOutOfVideoMemory;
    }
    SDL_SetTextureScaleMode(upload, SDL_ScaleModeLinear);
    *surface = std::make_unique<SdlSurface>(m_state, upload, width, height, format);
    return RenderResult::kOk;
  }

  int32_t createVertexBuffer(size_t vertices, std::unique_ptr<RenderVertexBuffer>* buffer) override {
    if (buffer == nullptr || vertices == 0) {
      return RenderResult::kInvalidCall;
    }
    *buffer = std::make_unique<SdlVertexBuffer>(vertices);
    return RenderResult::kOk;
  }

  int32_t clear(uint32_t argb) override {
    if (!target()) {
      return RenderResult::kInvalidCall;
    }
    SDL_SetRenderDrawColor(m_state->renderer, static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 8),
                           static_cast<uint8_t>(argb), static_cast<uint8_t>(argb >> 24));
    SDL_RenderClear(m_state->renderer);
    return RenderResult::kOk;
  }
  int32_t beginScene() override { return target() ? RenderResult::kOk : RenderResult::kInvalidCall; }
  int32_t endScene() override {
    if (m_state->renderer == nullptr) {
      return RenderResult::kInvalidCall;
    }
    SDL_SetRenderTarget(m_state->renderer, nullptr);
    return RenderResult::kOk;
  }

  int32_t drawTexturedFan(RenderImage& texture, RenderVertexBuffer& vertices) override {
    auto* image = dynamic_cast<SdlTexture*>(&texture);
    auto* buffer = dynamic_cast<SdlVertexBuffer*>(&vertices);
    if (image == nullptr || buffer == nullptr || buffer->size() < 3 || !target()) {
      return RenderResult::kInvalidCall;
    }
    // Kept between draws: the quad of every frame is laid out without allocating.
    m_points.clear();
    for (const Vertex& v : buffer->vertices()) {
      const SDL_Color colour{static_cast<uint8_t>(v.colour >> 16), static_cast<uint8_t>(v.colour >> 8),
                             static_cast<uint8_t>(v.colour), static_cast<uint8_t>(v.colour >> 24)};
      m_points.push_back(SDL_Vertex{SDL_FPoint{v.x, v.y}, colour, SDL_FPoint{v.u, v.v}});
    }
    // A fan around vertex 0.
    m_indices.clear();
    for (int i = 1; i + 1 < static_cast<int>(m_points.size()); ++i) {
      m_indices.insert(m_indices.end(), {0, i, i + 1});
    }
    if (SDL_RenderGeometry(m_state->renderer, image->texture(), m_points.data(), static_cast<int>(m_points.size()),
                           m_indices.data(), static_cast<int>(m_indices.size())) != 0) {
      return RenderResult::kInvalidCall;
    }
    return RenderResult::kOk;
  }

  int32_t stretchToBackBuffer(RenderImage& surface) override { return stretch(surface, nullptr); }
  int32_t stretchRectToBackBuffer(RenderImage& surface, const Rect& to) override {
    const SDL_Rect rect{to.left, to.top, to.width(), to.height()};
    return stretch(surface, &rect);
  }

  int32_t present() override {
    if (m_state->renderer == nullptr || m_state->owner == nullptr) {
      return RenderResult::kInvalidCall;
    }
    SDL_SetRenderTarget(m_state->renderer, nullptr);
    return m_state->owner->presentTarget(m_focus, m_backBuffer) ? RenderResult::kOk : RenderResult::kInvalidCall;
  }

 private:
  int32_t stretch(RenderImage& surface, const SDL_Rect* to) {
    auto* image = dynamic_cast<SdlSurface*>(&surface);
    if (image == nullptr || !target()) {
      return RenderResult::kInvalidCall;
    }
    SDL_RenderCopy(m_state->renderer, image->upload(), nullptr, to);
    return RenderResult::kOk;
  }
  bool target() { return m_state->renderer != nullptr && SDL_SetRenderTarget(m_state->renderer, m_backBuffer) == 0; }

  State m_state;
  WindowHandle m_focus;
  SDL_Texture* m_backBuffer;
  uint64_t m_generation;
  std::vector<SDL_Vertex> m_points;
  std::vector<int> m_indices;
};

}  // namespace

bool SdlRenderSystem::hardwareVertexProcessing() const { return m_windows.acceleratedRenderer(); }

int32_t SdlRenderSystem::createDevice(WindowHandle focusWindow, bool /*hardwareVertexProcessing*/,
                                      std::unique_ptr<RenderDevice>* device) {
  Rect client;
  if (device == nullptr || !m_windows.onSdlThread() || !m_windows.getClientRect(focusWindow, &client) ||
      client.width() <= 0 || client.height() <= 0) {
    return RenderResult::kInvalidCall;
  }
  State state = m_windows.rendererState(focusWindow);
  if (!state || state->renderer == nullptr) {
    return RenderResult::kInvalidCall;
  }
  SDL_Texture* backBuffer = SDL_CreateTexture(state->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                              client.width(), client.height());
  if (backBuffer == nullptr) {
    std::fprintf(stderr, "SDL render target: %s\n", SDL_GetError());
    return RenderResult::kOutOfVideoMemory;
  }
  *device = std::make_unique<SdlRenderDevice>(std::move(state), focusWindow, backBuffer);
  return RenderResult::kOk;
}

}  // namespace platform::render
