#include "SdlWindowSystem.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/render/Bitmap.h"
#include "platform/render/SdlRenderSystem.h"

namespace platform {

std::unique_ptr<WindowSystem> createSdlWindowSystem() { return SdlWindowSystem::create(); }

std::unique_ptr<SdlWindowSystem> SdlWindowSystem::create() {
  // The host keeps its own signal handling; SDL would turn SIGINT into a quit event.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "SDL video is not available: %s\n", SDL_GetError());
    return nullptr;
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  // Our software paths convert with BT.601; the screen must show the same colours on every path.
  SDL_SetYUVConversionMode(SDL_YUV_CONVERSION_BT601);
  return std::unique_ptr<SdlWindowSystem>(new SdlWindowSystem());
}

SdlWindowSystem::SdlWindowSystem() : m_sdlThread(std::this_thread::get_id()) {
  m_wakeEvent = SDL_RegisterEvents(1);
  m_records.setWakeHandler([this](std::thread::id owner) {
    if (owner == m_sdlThread) {
      wakeLoop();
    }
  });
}

SdlWindowSystem::~SdlWindowSystem() {
  for (auto& [id, top] : m_topLevels) {
    destroyTopLevel(top);
  }
  m_topLevels.clear();
  m_records.setWakeHandler(nullptr);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_Quit();
}

void SdlWindowSystem::destroyTopLevel(TopLevel& top) {
  if (top.state) {
    // Destroying the renderer frees every texture made on it; devices still holding some see it gone.
    SDL_Renderer* renderer = top.state->renderer;
    top.state->renderer = nullptr;
    top.state->owner = nullptr;
    if (renderer != nullptr) {
      SDL_DestroyRenderer(renderer);
    }
  }
  if (top.window != nullptr) {
    SDL_DestroyWindow(top.window);
  }
  top = TopLevel{};
}

void SdlWindowSystem::wakeLoop() {
  if (m_wakePending.exchange(true)) {
    return;
  }
  SDL_Event event;
  SDL_zero(event);
  event.type = m_wakeEvent;
  SDL_PushEvent(&event);
}

SdlWindowSystem::TopLevel* SdlWindowSystem::topLevelOf(WindowHandle window) {
  HeadlessWindowSystem::Placement where;
  if (!m_records.placement(window, &where)) {
    return nullptr;
  }
  auto it = m_topLevels.find(reinterpret_cast<uintptr_t>(where.topLevel));
  return it == m_topLevels.end() ? nullptr : &it->second;
}

SdlWindowSystem::TopLevel* SdlWindowSystem::topLevelById(uint32_t sdlId) {
  for (auto& [id, top] : m_topLevels) {
    if (top.sdlId == sdlId) {
      return &top;
    }
  }
  return nullptr;
}

void SdlWindowSystem::markDirty(WindowHandle window) {
  HeadlessWindowSystem::Placement where;
  if (!m_records.placement(window, &where)) {
    return;
  }
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_dirty.insert(reinterpret_cast<uintptr_t>(where.topLevel));
  }
  if (!onSdlThread()) {
    wakeLoop();
  }
}

WindowHandle SdlWindowSystem::createWindow(WindowHandle parent, const Rect& rect, WindowProc proc) {
  if (parent != nullptr) {
    WindowHandle child = m_records.createWindow(parent, rect, std::move(proc));
    if (child != nullptr) {
      markDirty(child);
    }
    return child;
  }
  if (!onSdlThread()) {
    return nullptr;
  }
  TopLevel top;
  top.window = SDL_CreateWindow("Virtual Camera", rect.left, rect.top, rect.width(), rect.height(),
                                SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
  if (top.window == nullptr) {
    std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
    return nullptr;
  }
  top.state = std::make_shared<SdlRendererState>();
  top.state->renderer = SDL_CreateRenderer(top.window, -1, 0);
  top.state->owner = this;
  if (top.state->renderer == nullptr) {
    std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", SDL_GetError());
    destroyTopLevel(top);
    return nullptr;
  }
  top.sdlId = SDL_GetWindowID(top.window);
  WindowHandle handle = m_records.createWindow(nullptr, rect, std::move(proc));
  if (handle == nullptr) {
    destroyTopLevel(top);
    return nullptr;
  }
  m_topLevels.emplace(reinterpret_cast<uintptr_t>(handle), std::move(top));
  return handle;
}

void SdlWindowSystem::destroyWindow(WindowHandle window) {
  HeadlessWindowSystem::Placement where;
  if (!m_records.placement(window, &where)) {
    return;
  }
  // Children get WM_DESTROY first and release their devices while the renderer still exists.
  m_records.destroyWindow(window);
  const auto id = reinterpret_cast<uintptr_t>(window);
  auto it = m_topLevels.find(id);
  if (it != m_topLevels.end()) {
    destroyTopLevel(it->second);
    m_topLevels.erase(it);
    std::lock_guard<std::mutex> guard(m_mutex);
    m_dirty.erase(id);
    return;
  }
  if (TopLevel* top = topLevelOf(where.topLevel)) {
    top->targets.erase(id);
  }
  markDirty(where.topLevel);
}

bool SdlWindowSystem::moveWindow(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height,
                                 bool repaint) {
  auto it = m_topLevels.find(reinterpret_cast<uintptr_t>(window));
  if (it != m_topLevels.end()) {
    if (!onSdlThread()) {
      return false;
    }
    SDL_SetWindowPosition(it->second.window, x, y);
    SDL_SetWindowSize(it->second.window, width, height);
  }
  if (!m_records.moveWindow(window, x, y, width, height, repaint)) {
    return false;
  }
  markDirty(window);
  return true;
}

bool SdlWindowSystem::showWindow(WindowHandle window, bool show) {
  auto it = m_topLevels.find(reinterpret_cast<uintptr_t>(window));
  if (it != m_topLevels.end()) {
    if (!onSdlThread()) {
      return false;
    }
    if (show) {
      SDL_ShowWindow(it->second.window);
    } else {
      SDL_HideWindow(it->second.window);
    }
  }
  if (!m_records.showWindow(window, show)) {
    return false;
  }
  markDirty(window);
  return true;
}

uint32_t SdlWindowSystem::setExStyle(WindowHandle window, uint32_t style) {
  const uint32_t previous = m_records.setExStyle(window, style);
  markDirty(window);
  return previous;
}

bool SdlWindowSystem::drawBitmap(WindowHandle window, const render::Bitmap& bitmap, int32_t x, int32_t y) {
  if (!m_records.drawBitmap(window, bitmap, x, y)) {
    return false;
  }
  if (onSdlThread()) {
    if (TopLevel* top = topLevelOf(window)) {
      top->targets.erase(reinterpret_cast<uintptr_t>(window));
    }
  }
  markDirty(window);
  return true;
}

std::shared_ptr<SdlRendererState> SdlWindowSystem::rendererState(WindowHandle window) const {
  auto* self = const_cast<SdlWindowSystem*>(this);
  TopLevel* top = self->topLevelOf(window);
  return top != nullptr ? top->state : nullptr;
}

bool SdlWindowSystem::acceleratedRenderer() const {
  for (const auto& [id, top] : m_topLevels) {
    SDL_RendererInfo info;
    if (top.state->renderer != nullptr && SDL_GetRendererInfo(top.state->renderer, &info) == 0) {
      return (info.flags & SDL_RENDERER_ACCELERATED) != 0;
    }
  }
  return false;
}

bool SdlWindowSystem::presentTarget(WindowHandle window, SDL_Texture* target) {
  HeadlessWindowSystem::Placement where;
  if (!onSdlThread() || !m_records.placement(window, &where)) {
    return false;
  }
  auto it = m_topLevels.find(reinterpret_cast<uintptr_t>(where.topLevel));
  if (it == m_topLevels.end()) {
    return false;
  }
  it->second.targets[reinterpret_cast<uintptr_t>(window)] = target;
  return compose(it->first, it->second, true);
}

void SdlWindowSystem::dropTarget(WindowHandle window, SDL_Texture* target) {
  for (auto& [id, top] : m_topLevels) {
    auto it = top.targets.find(reinterpret_cast<uintptr_t>(window));
    if (it != top.targets.end() && it->second == target) {
      top.targets.erase(it);
      std::lock_guard<std::mutex> guard(m_mutex);
      m_dirty.insert(id);
    }
  }
}

bool SdlWindowSystem::compose(uintptr_t id, TopLevel& top, bool present) {
  SDL_Renderer* renderer = top.state->renderer;
  render::Bitmap frame;
  if (renderer == nullptr || !m_records.captureWindow(reinterpret_cast<WindowHandle>(id), &frame) || frame.empty()) {
    return false;
  }
  if (top.frame == nullptr || top.frameWidth != frame.width() || top.frameHeight != frame.height()) {
    if (top.frame != nullptr) {
      SDL_DestroyTexture(top.frame);
    }
    // ARGB8888 as a 32-bit value is B, G, R, A in memory: the bitmap's own layout.
    top.frame = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, frame.width(),
                                  frame.height());
    top.frameWidth = frame.width();
    top.frameHeight = frame.height();
    if (top.frame == nullptr) {
      return false;
    }
  }
  SDL_UpdateTexture(top.frame, nullptr, frame.data(), frame.stride());
  SDL_SetRenderTarget(renderer, nullptr);
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  SDL_RenderCopy(renderer, top.frame, nullptr, nullptr);
  // Device pictures lie over the windows' pixels (the preview control is the only window that has one).
  for (const auto& [window, target] : top.targets) {
    HeadlessWindowSystem::Placement where;
    if (m_records.placement(reinterpret_cast<WindowHandle>(window), &where) && where.visible) {
      const SDL_Rect rect{where.rect.left, where.rect.top, where.rect.width(), where.rect.height()};
      SDL_RenderCopy(renderer, target, nullptr, &rect);
    }
  }
  if (present) {
    SDL_RenderPresent(renderer);
  }
  return true;
}

void SdlWindowSystem::composeDirty() {
  std::set<uintptr_t> dirty;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    dirty.swap(m_dirty);
  }
  for (uintptr_t id : dirty) {
    auto it = m_topLevels.find(id);
    if (it != m_topLevels.end()) {
      compose(it->first, it->second, true);
    }
  }
}

bool SdlWindowSystem::captureWindow(WindowHandle window, render::Bitmap* pixels) {
  HeadlessWindowSystem::Placement where;
  if (pixels == nullptr || !onSdlThread() || !m_records.placement(window, &where)) {
    return false;
  }
  auto it = m_topLevels.find(reinterpret_cast<uintptr_t>(where.topLevel));
  // Read back before presenting: after a present the back buffer's content is undefined.
  if (it == m_topLevels.end() || !compose(it->first, it->second, false)) {
    return false;
  }
  SDL_Renderer* renderer = it->second.state->renderer;
  pixels->reset(where.rect.width(), where.rect.height());
  const SDL_Rect rect{where.rect.left, where.rect.top, where.rect.width(), where.rect.height()};
  SDL_SetRenderTarget(renderer, nullptr);
  const bool read =
      SDL_RenderReadPixels(renderer, &rect, SDL_PIXELFORMAT_ARGB8888, pixels->data(), pixels->stride()) == 0;
  SDL_RenderPresent(renderer);
  return read;
}

std::unique_ptr<render::RenderSystem> SdlWindowSystem::createRenderSystem() {
  if (!onSdlThread()) {
    return nullptr;
  }
  return std::make_unique<render::SdlRenderSystem>(*this);
}

void SdlWindowSystem::handleEvent(const SDL_Event& event) {
  if (event.type == m_wakeEvent) {
    m_wakePending = false;
    return;
  }
  if (event.type == SDL_RENDER_TARGETS_RESET || event.type == SDL_RENDER_DEVICE_RESET) {
    // Device pictures are lost: devices report it at their next test and are made again.
    for (auto& [id, top] : m_topLevels) {
      ++top.state->resetGeneration;
      top.targets.clear();
      if (event.type == SDL_RENDER_DEVICE_RESET && top.frame != nullptr) {
        // A device reset loses every texture, the windows' own picture too: compose makes it again.
        SDL_DestroyTexture(top.frame);
        top.frame = nullptr;
      }
      std::lock_guard<std::mutex> guard(m_mutex);
      m_dirty.insert(id);
    }
    return;
  }
  if (event.type != SDL_WINDOWEVENT) {
    return;
  }
  TopLevel* top = topLevelById(event.window.windowID);
  if (top == nullptr) {
    return;
  }
  WindowHandle handle = nullptr;
  for (auto& [id, candidate] : m_topLevels) {
    if (&candidate == top) {
      handle = reinterpret_cast<WindowHandle>(id);
    }
  }
  Rect rect;
  m_records.getWindowRect(handle, &rect);
  switch (event.window.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      // The user resized the window: it gets WM_SIZE like any other size change.
      m_records.moveWindow(handle, rect.left, rect.top, event.window.data1, event.window.data2, true);
      markDirty(handle);
      break;
    case SDL_WINDOWEVENT_MOVED:
      m_records.moveWindow(handle, event.window.data1, event.window.data2, rect.width(), rect.height(), false);
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      top->state->minimised = true;
      break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_SHOWN:
      top->state->minimised = false;
      markDirty(handle);
      break;
    case SDL_WINDOWEVENT_EXPOSED:
      markDirty(handle);
      break;
    case SDL_WINDOWEVENT_CLOSE:
      m_records.postMessage(handle, WM_CLOSE, 0, 0);
      break;
    default:
      break;
  }
}

bool SdlWindowSystem::pumpSdl() {
  if (onSdlThread()) {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
      handleEvent(event);
    }
  }
  const bool running = m_records.pumpMessages();
  if (onSdlThread()) {
    composeDirty();
  }
  return running && !m_quit;
}

bool SdlWindowSystem::pumpMessages() { return pumpSdl(); }

void SdlWindowSystem::runMessageLoop() {
  if (!onSdlThread()) {
    m_records.runMessageLoop();
    return;
  }
  while (!m_quit) {
    pumpSdl();
    if (m_quit) {
      break;
    }
    SDL_Event event;
    if (SDL_WaitEvent(&event) != 0) {
      handleEvent(event);
    }
  }
  m_quit = false;
}

void SdlWindowSystem::postQuit() {
  m_quit = true;
  wakeLoop();
}

}  // namespace platform
