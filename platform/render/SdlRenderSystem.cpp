#include "SdlRenderSystem.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "MemoryVertexBuffer.h"
#include "YuvScaler.h"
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

// A streaming texture in its own YUV format: the renderer converts it while drawing (on a GPU).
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

// A picture kept in memory in its YUV format, converted on the CPU straight into the size it is drawn at:
// the plain surfaces, and the textures of SDL's software renderer (whose own YUV textures would be
// converted whole at every upload and scaled again when drawn).
class SdlMemoryPicture final : public RenderImage {
 public:
  SdlMemoryPicture(int32_t width, int32_t height, SurfaceFormat format)
      : m_width(width), m_height(height), m_format(format) {
    // Rows to whole 32-pixel blocks and a spare row: the converter reads in blocks (see YuvScaler).
    m_pitch = ((format == SurfaceFormat::YUY2 ? width * 2 : width) + 63) / 64 * 64;
    const int32_t rows = format == SurfaceFormat::NV12 ? height + (height + 1) / 2 : height;
    m_bits.assign(static_cast<size_t>(m_pitch) * static_cast<size_t>(rows + 1), 0);
  }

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
  const uint8_t* bits() const { return m_bits.data(); }
  int32_t pitch() const { return m_pitch; }

 private:
  int32_t m_width;
  int32_t m_height;
  SurfaceFormat m_format;
  int32_t m_pitch = 0;
  std::vector<uint8_t> m_bits;
};

// The rectangle that a fan of four vertices covers when it is an upright quad showing the whole texture
// untinted, as the preview draws it: such a quad is drawn as a plain copy, the cheapest draw there is.
bool uprightQuad(const std::vector<Vertex>& v, SDL_Rect* rect) {
  if (v.size() != 4) {
    return false;
  }
  for (const Vertex& vertex : v) {
    if (vertex.colour != 0xFFFFFFFF) {
      return false;
    }
  }
  const bool upright = v[0].y == v[1].y && v[1].x == v[2].x && v[2].y == v[3].y && v[3].x == v[0].x &&
                       v[0].x < v[1].x && v[0].y < v[3].y;
  const bool wholeTexture = v[0].u == 0 && v[0].v == 0 && v[1].u == 1 && v[1].v == 0 && v[2].u == 1 && v[2].v == 1 &&
                            v[3].u == 0 && v[3].v == 1;
  if (!upright || !wholeTexture) {
    return false;
  }
  const auto left = static_cast<int>(std::lround(v[0].x));
  const auto top = static_cast<int>(std::lround(v[0].y));
  *rect =
      SDL_Rect{left, top, static_cast<int>(std::lround(v[1].x)) - left, static_cast<int>(std::lround(v[3].y)) - top};
  return rect->w > 0 && rect->h > 0;
}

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
    destroyTexture(m_state, m_scratch);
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
    if (texture == nullptr || m_state->renderer == nullptr || width <= 0 || height <= 0) {
      return RenderResult::kInvalidCall;
    }
    if (m_state->software) {
      *texture = std::make_unique<SdlMemoryPicture>(width, height, format);
      return RenderResult::kOk;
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
    if (surface == nullptr || m_state->renderer == nullptr || width <= 0 || height <= 0) {
      return RenderResult::kInvalidCall;
    }
    *surface = std::make_unique<SdlMemoryPicture>(width, height, format);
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
    auto* buffer = dynamic_cast<SdlVertexBuffer*>(&vertices);
    auto* gpuTexture = dynamic_cast<SdlTexture*>(&texture);
    auto* memoryPicture = dynamic_cast<SdlMemoryPicture*>(&texture);
    if ((gpuTexture == nullptr && memoryPicture == nullptr) || buffer == nullptr || buffer->size() < 3 || !target()) {
      return RenderResult::kInvalidCall;
    }
    SDL_Rect rect;
    const bool quad = uprightQuad(buffer->vertices(), &rect);
    if (memoryPicture != nullptr) {
      // Converted at the size it is shown at, when it is a plain quad; else at its own size, then drawn.
      SDL_Texture* converted = quad ? convert(*memoryPicture, rect.w, rect.h)
                                    : convert(*memoryPicture, memoryPicture->width(), memoryPicture->height());
      if (converted == nullptr) {
        return RenderResult::kInvalidCall;
      }
      if (quad) {
        return copyScratch(&rect);
      }
      // The fan's texture coordinates span the picture, which fills only the top left of the scratch texture.
      const int32_t paddedWidth = (m_scratchWidth + 31) / 32 * 32;
      return drawFan(converted, *buffer, static_cast<float>(m_scratchWidth) / static_cast<float>(paddedWidth),
                     static_cast<float>(m_scratchHeight) / static_cast<float>(m_scratchHeight + 1));
    }
    return quad ? copy(gpuTexture->texture(), &rect) : drawFan(gpuTexture->texture(), *buffer, 1, 1);
  }

  int32_t stretchToBackBuffer(RenderImage& surface) override {
    int width = 0;
    int height = 0;
    SDL_QueryTexture(m_backBuffer, nullptr, nullptr, &width, &height);
    return stretchRectToBackBuffer(surface, Rect{0, 0, width, height});
  }
  int32_t stretchRectToBackBuffer(RenderImage& surface, const Rect& to) override {
    auto* picture = dynamic_cast<SdlMemoryPicture*>(&surface);
    if (picture == nullptr || to.width() <= 0 || to.height() <= 0 || !target()) {
      return RenderResult::kInvalidCall;
    }
    if (convert(*picture, to.width(), to.height()) == nullptr) {
      return RenderResult::kInvalidCall;
    }
    const SDL_Rect rect{to.left, to.top, to.width(), to.height()};
    return copyScratch(&rect);
  }

  int32_t present() override {
    if (m_state->renderer == nullptr || m_state->owner == nullptr) {
      return RenderResult::kInvalidCall;
    }
    SDL_SetRenderTarget(m_state->renderer, nullptr);
    return m_state->owner->presentTarget(m_focus, m_backBuffer) ? RenderResult::kOk : RenderResult::kInvalidCall;
  }

 private:
  bool target() { return m_state->renderer != nullptr && SDL_SetRenderTarget(m_state->renderer, m_backBuffer) == 0; }

  // The picture as BGRA in width x height, at the top left of a streaming texture the device keeps (made
  // again only when the size changes). The texture is wider than asked, to whole 32-pixel blocks, and one
  // row taller: the converter's vector loops write whole blocks, past a row's end and so past the last row.
  SDL_Texture* convert(const SdlMemoryPicture& picture, int32_t width, int32_t height) {
    if (m_scratch == nullptr || m_scratchWidth != width || m_scratchHeight != height) {
      destroyTexture(m_state, m_scratch);
      // ARGB8888 as a 32-bit value is B, G, R, A in memory: what the converter writes.
      m_scratch = SDL_CreateTexture(m_state->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                    (width + 31) / 32 * 32, height + 1);
      m_scratchWidth = width;
      m_scratchHeight = height;
      if (m_scratch == nullptr) {
        return nullptr;
      }
      SDL_SetTextureScaleMode(m_scratch, SDL_ScaleModeLinear);
      SDL_SetTextureBlendMode(m_scratch, SDL_BLENDMODE_NONE);
    }
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(m_scratch, nullptr, &pixels, &pitch) != 0) {
      return nullptr;
    }
    const bool converted = m_scaler.scale(picture.format(), picture.bits(), picture.pitch(), picture.width(),
                                          picture.height(), static_cast<uint8_t*>(pixels), pitch, width, height);
    SDL_UnlockTexture(m_scratch);
    return converted ? m_scratch : nullptr;
  }

  // The converted picture: the top-left width x height of the scratch texture.
  int32_t copyScratch(const SDL_Rect* to) {
    const SDL_Rect from{0, 0, m_scratchWidth, m_scratchHeight};
    return SDL_RenderCopy(m_state->renderer, m_scratch, &from, to) == 0 ? RenderResult::kOk
                                                                        : RenderResult::kInvalidCall;
  }

  int32_t copy(SDL_Texture* texture, const SDL_Rect* to) {
    return SDL_RenderCopy(m_state->renderer, texture, nullptr, to) == 0 ? RenderResult::kOk
                                                                        : RenderResult::kInvalidCall;
  }

  // uScale, vScale: the part of the texture that the coordinates' 0..1 stands for.
  int32_t drawFan(SDL_Texture* texture, const SdlVertexBuffer& buffer, float uScale, float vScale) {
    // Kept between draws: the fan of every frame is laid out without allocating.
    m_points.clear();
    for (const Vertex& v : buffer.vertices()) {
      const SDL_Color colour{static_cast<uint8_t>(v.colour >> 16), static_cast<uint8_t>(v.colour >> 8),
                             static_cast<uint8_t>(v.colour), static_cast<uint8_t>(v.colour >> 24)};
      m_points.push_back(SDL_Vertex{SDL_FPoint{v.x, v.y}, colour, SDL_FPoint{v.u * uScale, v.v * vScale}});
    }
    // A fan around vertex 0.
    m_indices.clear();
    for (int i = 1; i + 1 < static_cast<int>(m_points.size()); ++i) {
      m_indices.insert(m_indices.end(), {0, i, i + 1});
    }
    if (SDL_RenderGeometry(m_state->renderer, texture, m_points.data(), static_cast<int>(m_points.size()),
                           m_indices.data(), static_cast<int>(m_indices.size())) != 0) {
      return RenderResult::kInvalidCall;
    }
    return RenderResult::kOk;
  }

  State m_state;
  WindowHandle m_focus;
  SDL_Texture* m_backBuffer;
  uint64_t m_generation;
  YuvScaler m_scaler;
  SDL_Texture* m_scratch = nullptr;
  int32_t m_scratchWidth = 0;
  int32_t m_scratchHeight = 0;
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
  // The picture is opaque: composing copies it instead of blending it.
  SDL_SetTextureBlendMode(backBuffer, SDL_BLENDMODE_NONE);
  *device = std::make_unique<SdlRenderDevice>(std::move(state), focusWindow, backBuffer);
  return RenderResult::kOk;
}

}  // namespace platform::render
