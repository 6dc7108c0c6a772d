/*
 * Shows top-level windows through SDL while a headless system keeps the records, messages and
 * pixels of all windows. A change is written to the records and marks its top level dirty; the
 * message loop, or a device that presents a picture, then composes that top level from the
 * windows' pixels and the device pictures over them. The sets of dirty and stale top levels are
 * shared between threads, and their mutex is held only for short set operations, because compose
 * takes it too. Work from other threads wakes the waiting loop through one registered SDL event.
 */
#include "SdlWindowSystem.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/render/SdlRenderSystem.h"

namespace platform {

std::unique_ptr<WindowSystem> createSdlWindowSystem() { return SdlWindowSystem::create(); }

std::unique_ptr<SdlWindowSystem> SdlWindowSystem::create() {
  // The host keeps its own signal handling; SDL would turn SIGINT into a quit event.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // SDL reads this hint when a texture is created, so it is set before any window or texture is
  // made here.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "SDL video is not available: %s\n", SDL_GetError());
    return nullptr;
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  // These two drivers start without a display, so a successful init is not enough. The init is
  // undone and the caller gets null, just as when SDL has no video at all.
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
  // The SDL thread sleeps inside SDL and needs an event to wake up. Other threads wait in the
  // records' own loop, so nothing is pushed for them.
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
  // m_records is destroyed only after this body has run, so its handler is detached before SDL
  // shuts down; it must not push events from then on.
  m_records.setWakeHandler(nullptr);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_Quit();
}

// Takes apart a finished or half-built top level. The shared state is cleared before the renderer
// is destroyed, because devices hold the same state object and must find null there, not a
// dangling pointer. The final reset also drops the frame and target pointers, whose textures went
// with the renderer, so a second call does nothing.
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

// Keeps at most one wake event in SDL's queue. When another thread draws 100 bitmaps before the
// loop gets to run, the first call pushes an event and the other 99 return at once; handleEvent
// clears the flag when it takes the event.
void SdlWindowSystem::wakeLoop() {
  if (m_wakePending.exchange(true)) {
    return;
  }
  SDL_Event event;
  SDL_zero(event);
  event.type = m_wakeEvent;
  SDL_PushEvent(&event);
}

// Finds the top level of a child or of a top-level window itself. The pointer leads into a
// std::map node, so it stays valid while other top levels are added or removed, until this one is
// erased.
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

// Enters the top level in both sets: m_dirty asks for it to be shown, m_stale for its windows'
// pixels to be gathered again. On the SDL thread no event is needed, since the next pump there
// composes before the loop can wait.
void SdlWindowSystem::markDirty(WindowHandle window) {
  HeadlessWindowSystem::Placement where;
  if (!m_records.placement(window, &where)) {
    return;
  }
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_dirty.insert(reinterpret_cast<uintptr_t>(where.topLevel));
    m_stale.insert(reinterpret_cast<uintptr_t>(where.topLevel));
  }
  if (!onSdlThread()) {
    wakeLoop();
  }
}

namespace {

// Mesa's rasterisers that run on the CPU: drawing through them costs more than SDL's own software renderer.
bool glDrawsOnTheCpu(SDL_Renderer* renderer) {
  SDL_RendererInfo info;
  // The prefix takes in SDL's "opengl", "opengles" and "opengles2" drivers. Every other driver,
  // the software one included, answers false here.
  if (SDL_GetRendererInfo(renderer, &info) != 0 || info.name == nullptr || std::strncmp(info.name, "opengl", 6) != 0) {
    return false;
  }
  // The renderer's context is current once it exists.
  using GetString = const unsigned char* (*)(unsigned int);
  // Looked up through SDL, so this code needs no link to a GL library. A failed lookup leaves the
  // name null and the answer false.
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  constexpr unsigned int kGlRenderer = 0x1F01;
  const auto* name = getString != nullptr ? reinterpret_cast<const char*>(getString(kGlRenderer)) : nullptr;
  return name != nullptr && (std::strstr(name, "llvmpipe") != nullptr || std::strstr(name, "softpipe") != nullptr ||
                             std::strstr(name, "Software Rasterizer") != nullptr);
}

// A machine without a render node has no GPU: any GL there would draw on the CPU.
bool hasRenderNode() {
  std::error_code ignored;
  // With the error_code, a directory that cannot be opened gives an empty range instead of an
  // exception, and the answer is false. Only render nodes such as renderD128 count, not a card0
  // entry.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ignored)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0) {
      return true;
    }
  }
  return false;
}

// The -1 for "not found" is also SDL_CreateRenderer's value for its own choice, so the result can
// be stored in m_rendererIndex without a check.
int softwareDriverIndex() {
  for (int i = 0; i < SDL_GetNumRenderDrivers(); ++i) {
    SDL_RendererInfo info;
    if (SDL_GetRenderDriverInfo(i, &info) == 0 && info.name != nullptr && std::strcmp(info.name, "software") == 0) {
      return i;
    }
  }
  return -1;
}

}  // namespace

// Makes the window's renderer and, for the first window, picks the driver. Without a render node
// the software driver is taken directly; otherwise SDL's choice is created as a probe and kept if
// it does not draw on the CPU. The pick stays in m_rendererIndex for later windows, and a driver
// named by the hint skips it.
SDL_Renderer* SdlWindowSystem::createRenderer(SDL_Window* window) {
  if (!m_rendererPicked) {
    m_rendererPicked = true;
    const char* asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    if (asked == nullptr || *asked == '\0') {
      bool useSoftware = !hasRenderNode();
      if (!useSoftware) {
        SDL_Renderer* probe = SDL_CreateRenderer(window, -1, 0);
        if (probe != nullptr && !glDrawsOnTheCpu(probe)) {
          return probe;  // the GPU draws: SDL's own choice stays
        }
        // When the probe could not be created, the index stays -1 and the last line tries SDL's
        // choice once more, so that its error reaches createWindow.
        useSoftware = probe != nullptr;
        if (probe != nullptr) {
          // An SDL window can have only one renderer, so the probe must go before the software one
          // is created.
          SDL_DestroyRenderer(probe);
        }
      }
      if (useSoftware) {
        m_rendererIndex = softwareDriverIndex();
      }
    }
  }
  const char* asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  if (m_rendererIndex >= 0 || (asked != nullptr && std::strcmp(asked, "software") == 0)) {
    // The software renderer's window surface goes to the X server as it is, not through a GL texture.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  }
  return SDL_CreateRenderer(window, m_rendererIndex, 0);
}

std::string SdlWindowSystem::rendererName() const { return m_rendererName; }

uint32_t SdlWindowSystem::refreshInterval(WindowHandle topLevel) const {
  auto it = m_topLevels.find(reinterpret_cast<uintptr_t>(topLevel));
  return it != m_topLevels.end() ? it->second.refreshMs : 0;
}

// A child exists only in the records, so it needs no SDL call and no particular thread. A top
// level is built on the SDL side first and recorded last: an SDL failure then leaves no record
// behind, and a failure after the SDL window exists is undone by destroyTopLevel.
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
  top.state->renderer = createRenderer(top.window);
  top.state->owner = this;
  if (top.state->renderer == nullptr) {
    std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", SDL_GetError());
    destroyTopLevel(top);
    return nullptr;
  }
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(top.state->renderer, &info) == 0) {
    top.state->software = (info.flags & SDL_RENDERER_SOFTWARE) != 0;
    m_rendererName = info.name != nullptr ? info.name : "";
  }
  SDL_DisplayMode mode;
  if (SDL_GetWindowDisplayMode(top.window, &mode) == 0 && mode.refresh_rate > 0) {
    // Whole milliseconds: 60 Hz gives 16 and 144 Hz gives 6. A display that reports 0 keeps the
    // default.
    top.refreshMs = static_cast<uint32_t>(1000 / mode.refresh_rate);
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
  // Read before the records forget the window, because its top level is still needed afterwards to
  // drop its picture and to repaint the area it leaves.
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
    m_stale.erase(id);
    return;
  }
  if (TopLevel* top = topLevelOf(where.topLevel)) {
    top->targets.erase(id);
  }
  markDirty(where.topLevel);
}

// Moving a top level also moves its SDL window, hence the thread check; a child is only a region
// in the records. The size and position events that SDL sends in return are written by handleEvent
// straight to the records, so they do not come back here and set the SDL window again.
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
  // A style can change where pixels lie, as a right-to-left parent mirrors its children, so the
  // whole top level is gathered again.
  markDirty(window);
  return previous;
}

bool SdlWindowSystem::drawBitmap(WindowHandle window, const render::Bitmap& bitmap, int32_t x, int32_t y) {
  if (!m_records.drawBitmap(window, bitmap, x, y)) {
    return false;
  }
  // The window's own bitmap takes the place of the device picture that lay over it. The targets
  // map belongs to the SDL thread, so it is touched only there.
  if (onSdlThread()) {
    if (TopLevel* top = topLevelOf(window)) {
      top->targets.erase(reinterpret_cast<uintptr_t>(window));
    }
  }
  markDirty(window);
  return true;
}

std::shared_ptr<SdlRendererState> SdlWindowSystem::rendererState(WindowHandle window) const {
  // The cast only gives access to the lookup, which changes nothing. The caller shares ownership
  // of the state, so it outlives the window.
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

// Registers a device's picture for its window and shows it now or leaves it to the loop. With a
// refresh of 16 ms and the last present at 1000, a picture at 1010 only marks the top level dirty
// and still returns true; the loop shows it from 1016 on, or a newer one that replaced it. A
// picture at 1020 is composed here.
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
  // Shown now when a refresh has passed since the last present, else by the loop at the next refresh:
  // pictures that come faster than the display shows them are not composed at all.
  if (SDL_GetTicks64() - it->second.lastPresent < it->second.refreshMs) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Only m_dirty is set, not m_stale: the windows' own pixels are unchanged, so compose can
    // reuse the uploaded frame.
    m_dirty.insert(it->first);
    return true;
  }
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_dirty.erase(it->first);
  }
  return compose(it->first, it->second, true);
}

// Gives the shortest wait among the dirty top levels. With the last present at 1000 and a refresh
// of 16 ms, one is due at 1016: at 1010 the wait is 6, at 1020 it is 0. Comparing before
// subtracting keeps the unsigned difference from wrapping.
int32_t SdlWindowSystem::nextComposeIn() {
  std::set<uintptr_t> dirty;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    dirty = m_dirty;
  }
  int32_t next = -1;
  const uint64_t now = SDL_GetTicks64();
  for (uintptr_t id : dirty) {
    auto it = m_topLevels.find(id);
    if (it == m_topLevels.end()) {
      continue;
    }
    const uint64_t due = it->second.lastPresent + it->second.refreshMs;
    const auto wait = static_cast<int32_t>(due > now ? due - now : 0);
    next = next < 0 ? wait : std::min(next, wait);
  }
  return next;
}

// Must be called before the device destroys its texture, since compose copies registered targets
// without checking them. All top levels are searched because a destroyed window no longer has a
// placement. A different texture registered for the window since then is left alone.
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

// Draws the windows' pixels and then the device pictures into the renderer's back buffer. With
// present false the result stays there, for captureWindow to read. Returns false, before anything
// is drawn, when the renderer is gone or the pixels cannot be gathered or given a texture.
bool SdlWindowSystem::compose(uintptr_t id, TopLevel& top, bool present) {
  SDL_Renderer* renderer = top.state->renderer;
  if (renderer == nullptr) {
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // The mark is erased before the pixels are gathered, so a change made by another thread
    // meanwhile marks the top level anew. pixelsStale stays set until the upload, so a gather that
    // fails is tried again by the next compose.
    top.pixelsStale = top.pixelsStale || m_stale.erase(id) > 0;
  }
  // The windows' pixels are gathered and uploaded only when a window changed, not for every picture
  // that a device presents over them.
  if (top.pixelsStale || top.frame == nullptr) {
    if (!m_records.captureWindow(reinterpret_cast<WindowHandle>(id), &top.pixels) || top.pixels.empty()) {
      return false;
    }
    if (top.frame == nullptr || top.frameWidth != top.pixels.width() || top.frameHeight != top.pixels.height()) {
      if (top.frame != nullptr) {
        SDL_DestroyTexture(top.frame);
      }
      // ARGB8888 as a 32-bit value is B, G, R, A in memory: the bitmap's own layout.
      top.frame = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, top.pixels.width(),
                                    top.pixels.height());
      top.frameWidth = top.pixels.width();
      top.frameHeight = top.pixels.height();
      if (top.frame == nullptr) {
        return false;
      }
      // Opaque: copied, never blended (blending is a pass of arithmetic over every pixel in software).
      SDL_SetTextureBlendMode(top.frame, SDL_BLENDMODE_NONE);
    }
    SDL_UpdateTexture(top.frame, nullptr, top.pixels.data(), top.pixels.stride());
    top.pixelsStale = false;
  }
  // The renderer may still point at a device's texture; null selects the window's back buffer.
  SDL_SetRenderTarget(renderer, nullptr);
  // Device pictures lie over the windows' pixels (the preview control is the only window that has one).
  m_shown.clear();
  for (const auto& [window, target] : top.targets) {
    HeadlessWindowSystem::Placement where;
    // The picture of a hidden window stays registered and is only skipped, so it appears again
    // once the window is visible.
    if (m_records.placement(reinterpret_cast<WindowHandle>(window), &where) && where.visible) {
      m_shown.emplace_back(target, where.rect);
    }
  }
  // The windows' pixels cover the whole window, so no clear is needed under them; under one opaque device
  // picture only the bands around it are copied.
  if (m_shown.size() == 1) {
    const Rect& over = m_shown.front().second;
    // The bands are above, below, left and right of the picture. In a 640x480 frame with a picture
    // from (100,50) to (420,290) they measure 640x50, 640x190, 100x240 and 220x240. A picture that
    // reaches or passes an edge gives a band of zero or negative size, which is skipped.
    const SDL_Rect bands[] = {{0, 0, top.frameWidth, over.top},
                              {0, over.bottom, top.frameWidth, top.frameHeight - over.bottom},
                              {0, over.top, over.left, over.height()},
                              {over.right, over.top, top.frameWidth - over.right, over.height()}};
    for (const SDL_Rect& band : bands) {
      if (band.w > 0 && band.h > 0) {
        SDL_RenderCopy(renderer, top.frame, &band, &band);
      }
    }
  } else {
    SDL_RenderCopy(renderer, top.frame, nullptr, nullptr);
  }
  for (const auto& [target, where] : m_shown) {
    const SDL_Rect rect{where.left, where.top, where.width(), where.height()};
    SDL_RenderCopy(renderer, target, nullptr, &rect);
  }
  if (present) {
    SDL_RenderPresent(renderer);
    top.lastPresent = SDL_GetTicks64();
    ++m_screenPresents;
  }
  return true;
}

void SdlWindowSystem::composeDirty(bool all) {
  std::set<uintptr_t> dirty;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // The loop runs over a copy because compose locks the same mutex, which is not recursive;
    // holding it across the loop would deadlock.
    dirty = m_dirty;
  }
  const uint64_t now = SDL_GetTicks64();
  for (uintptr_t id : dirty) {
    auto it = m_topLevels.find(id);
    if (it == m_topLevels.end()) {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_dirty.erase(id);
      continue;
    }
    if (!all && now - it->second.lastPresent < it->second.refreshMs) {
      continue;  // the loop comes back when its refresh has passed
    }
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      // Unmarked before composing, not after, so that a change another thread marks during the
      // compose is kept for the next round.
      m_dirty.erase(id);
    }
    compose(it->first, it->second, true);
  }
}

// Composes the whole top level without showing it, reads back the part the window covers, and only
// then presents. Placement gives the rectangle in the top level's coordinates, which are also
// those of the renderer.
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
  it->second.lastPresent = SDL_GetTicks64();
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
    // Cleared before the messages are pumped and the top levels composed, so that work arriving
    // during that time pushes a new event and is not missed.
    m_wakePending = false;
    return;
  }
  if (event.type == SDL_RENDER_TARGETS_RESET || event.type == SDL_RENDER_DEVICE_RESET) {
    // Device pictures are lost: devices report it at their next test and are made again.
    for (auto& [id, top] : m_topLevels) {
      ++top.state->resetGeneration;
      // The pictures are only forgotten here; their textures are the devices' to destroy.
      top.targets.clear();
      top.pixelsStale = true;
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
  // The event names the window by SDL's id, while the records know it by the map's key, so the key
  // is searched for.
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
      // Only the position changed: the size is passed on as it was, and with nothing new inside
      // the window there is neither a repaint nor a dirty mark.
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
      // Closing is only a request: nothing is destroyed here, and the window's handler decides
      // what to do with the message.
      m_records.postMessage(handle, WM_CLOSE, 0, 0);
      break;
    default:
      break;
  }
}

// The order lets one round carry a change to the screen. SDL events come first, as they can move
// windows in the records or post messages; then the messages run, and their handlers draw and mark
// top levels dirty; composing comes last and shows the result. On any other thread only the
// records' messages are pumped.
bool SdlWindowSystem::pumpSdl(bool composeAll) {
  if (onSdlThread()) {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
      handleEvent(event);
    }
  }
  const bool running = m_records.pumpMessages();
  if (onSdlThread()) {
    composeDirty(composeAll);
  }
  return running && !m_quit;
}

// A pump shows every change at once (a host with a loop of its own, and tests, see what they drew).
bool SdlWindowSystem::pumpMessages() { return pumpSdl(true); }

void SdlWindowSystem::runMessageLoop() {
  if (!onSdlThread()) {
    m_records.runMessageLoop();
    return;
  }
  while (!m_quit) {
    pumpSdl(false);
    // A handler may have asked to quit during the pump, so the flag is looked at again before
    // waiting.
    if (m_quit) {
      break;
    }
    // A top level that waits for its refresh bounds the wait.
    const int32_t composeIn = nextComposeIn();
    SDL_Event event;
    // With nothing dirty the loop sleeps until an event comes, a wake event included. Otherwise it
    // sleeps at most until the next top level is due, and a timeout simply leads to another pump
    // that composes it. A wait of 0 is raised to 1 ms, because SDL would only poll and return at
    // once.
    const int got = composeIn < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, std::max(composeIn, 1));
    if (got != 0) {
      handleEvent(event);
    }
  }
  // Reset on the way out, so that a later loop can run. It is not reset on entry: a quit posted
  // before the loop starts ends it right away.
  m_quit = false;
}

void SdlWindowSystem::postQuit() {
  // Set before the wake, so that the loop finds the flag when it comes out of its wait. If a wake
  // event is already pending, that one serves.
  m_quit = true;
  wakeLoop();
}

}  // namespace platform
