#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HeadlessWindowSystem.h"
#include "WindowSystem.h"
#include "platform/render/Bitmap.h"

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Window;
union SDL_Event;

namespace platform {

class SdlWindowSystem;

// What a render device needs of its top-level window's renderer. Shared with the devices, so that a
// device outliving its window (or the window system) only finds the renderer gone.
struct SdlRendererState {
  SDL_Renderer* renderer = nullptr;
  SdlWindowSystem* owner = nullptr;
  // Counts the renderer's resets (render targets or the device lost): a device made before one must be
  // made again.
  uint64_t resetGeneration = 0;
  bool minimised = false;
  // SDL's software renderer: pictures are converted on the CPU at the size they are shown at.
  bool software = false;
};

// Top-level windows are SDL windows, each with one renderer; child windows are regions of their top level
// with their own messages (size, paint, show), kept by a headless record keeper together with each
// window's pixels. The screen is composed on the SDL thread: the windows' pixels (gathered and uploaded
// again only when a window changed), then the pictures that render devices presented into their windows;
// the message loop composes at most once a refresh of the display. SDL calls happen only on the thread
// that made this system (the host's UI thread, which runs the message loop); other threads may post, send
// and draw bitmaps, and their messages wake the loop.
// The renderer is picked per machine: SDL's choice (GL where there is one) unless that GL draws on the
// CPU (Mesa's software rasterisers, or no GPU at all), where SDL's software renderer costs less; the
// SDL_RENDER_DRIVER variable overrides the pick.
class SdlWindowSystem final : public WindowSystem {
 public:
  // Null when SDL finds no display.
  static std::unique_ptr<SdlWindowSystem> create();
  ~SdlWindowSystem() override;

  WindowHandle createWindow(WindowHandle parent, const Rect& rect, WindowProc proc) override;
  void destroyWindow(WindowHandle window) override;
  bool isWindow(WindowHandle window) const override { return m_records.isWindow(window); }
  WindowHandle parent(WindowHandle window) const override { return m_records.parent(window); }
  bool getWindowRect(WindowHandle window, Rect* rect) const override { return m_records.getWindowRect(window, rect); }
  bool getClientRect(WindowHandle window, Rect* rect) const override { return m_records.getClientRect(window, rect); }
  bool moveWindow(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint) override;
  bool showWindow(WindowHandle window, bool show) override;
  bool isVisible(WindowHandle window) const override { return m_records.isVisible(window); }
  uint32_t getExStyle(WindowHandle window) const override { return m_records.getExStyle(window); }
  uint32_t setExStyle(WindowHandle window, uint32_t style) override;
  bool invalidate(WindowHandle window, bool erase) override { return m_records.invalidate(window, erase); }
  bool updateWindow(WindowHandle window) override { return m_records.updateWindow(window); }
  bool drawBitmap(WindowHandle window, const render::Bitmap& bitmap, int32_t x, int32_t y) override;
  // Read back from the renderer: what the screen shows in the window.
  bool captureWindow(WindowHandle window, render::Bitmap* pixels) override;
  std::unique_ptr<render::RenderSystem> createRenderSystem() override;
  intptr_t sendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    return m_records.sendMessage(window, message, wParam, lParam);
  }
  bool postMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    return m_records.postMessage(window, message, wParam, lParam);
  }
  bool pumpMessages() override;
  void runMessageLoop() override;
  void postQuit() override;

  // For the render devices (SDL thread only).
  std::shared_ptr<SdlRendererState> rendererState(WindowHandle window) const;
  bool onSdlThread() const { return std::this_thread::get_id() == m_sdlThread; }
  // A top level's renderer is accelerated (all use the same driver).
  bool acceleratedRenderer() const;
  // The name of the SDL render driver that top-level windows use ("software", "opengl", ...), once a
  // top-level window exists; empty before.
  std::string rendererName() const;
  // How often the screen was shown anew (presents of composed top levels), and a top level's refresh
  // interval in milliseconds: the loop shows a top level at most once an interval. SDL thread.
  uint64_t screenPresents() const { return m_screenPresents; }
  uint32_t refreshInterval(WindowHandle topLevel) const;
  // Shows a device's picture in the window (until the window draws a bitmap) and presents at once.
  bool presentTarget(WindowHandle window, SDL_Texture* target);
  // The device's picture is going away.
  void dropTarget(WindowHandle window, SDL_Texture* target);
  // Where the window shows inside its top level, and whether it is visible.
  bool placement(WindowHandle window, HeadlessWindowSystem::Placement* placement) const {
    return m_records.placement(window, placement);
  }

 private:
  struct TopLevel {
    SDL_Window* window = nullptr;
    uint32_t sdlId = 0;
    SDL_Texture* frame = nullptr;  // the windows' pixels, uploaded for composing
    int32_t frameWidth = 0;
    int32_t frameHeight = 0;
    render::Bitmap pixels;     // the windows' pixels as last gathered, kept to spare an allocation a compose
    bool pixelsStale = true;   // a window changed since: gather and upload again
    uint64_t lastPresent = 0;  // SDL ticks of the last present
    uint32_t refreshMs = 16;   // the display's refresh interval (60 Hz when the display does not say)
    std::shared_ptr<SdlRendererState> state;
    std::map<uintptr_t, SDL_Texture*> targets;  // presented device pictures by window
  };

  SdlWindowSystem();
  TopLevel* topLevelOf(WindowHandle window);
  TopLevel* topLevelById(uint32_t sdlId);
  // Something in the window changed: its top level is gathered, uploaded and shown again.
  void markDirty(WindowHandle window);
  SDL_Renderer* createRenderer(SDL_Window* window);
  // Milliseconds until a dirty top level may be presented again; 0 when one is due, -1 when none is dirty.
  int32_t nextComposeIn();
  void handleEvent(const SDL_Event& event);
  bool pumpSdl(bool composeAll);
  // Composes the dirty top levels; only those whose refresh interval has passed unless `all`.
  void composeDirty(bool all);
  bool compose(uintptr_t id, TopLevel& top, bool present);
  void wakeLoop();
  void destroyTopLevel(TopLevel& top);

  HeadlessWindowSystem m_records;
  const std::thread::id m_sdlThread;
  uint32_t m_wakeEvent = 0;
  std::atomic<bool> m_wakePending{false};
  std::atomic<bool> m_quit{false};
  mutable std::mutex m_mutex;  // guards m_dirty (other threads draw bitmaps and move windows)
  std::set<uintptr_t> m_dirty;
  std::set<uintptr_t> m_stale;  // dirty ones whose windows' pixels changed
  // SDL thread only.
  std::map<uintptr_t, TopLevel> m_topLevels;
  int m_rendererIndex = -1;       // the SDL render driver picked for this machine (-1: SDL's choice)
  bool m_rendererPicked = false;  // the pick is made with the first top-level window
  std::string m_rendererName;
  uint64_t m_screenPresents = 0;
  std::vector<std::pair<SDL_Texture*, Rect>> m_shown;  // compose's device pictures, kept to spare allocations
};

}  // namespace platform
