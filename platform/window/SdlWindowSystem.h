#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "HeadlessWindowSystem.h"
#include "WindowSystem.h"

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
};

// Top-level windows are SDL windows, each with one renderer; child windows are regions of their top level
// with their own messages (size, paint, show), kept by a headless record keeper together with each
// window's pixels. The screen is composed on the SDL thread: the windows' pixels, then the pictures that
// render devices presented into their windows. SDL calls happen only on the thread that made this system
// (the host's UI thread, which runs the message loop); other threads may post, send and draw bitmaps,
// and their messages wake the loop.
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
    std::shared_ptr<SdlRendererState> state;
    std::map<uintptr_t, SDL_Texture*> targets;  // presented device pictures by window
  };

  SdlWindowSystem();
  TopLevel* topLevelOf(WindowHandle window);
  TopLevel* topLevelById(uint32_t sdlId);
  void markDirty(WindowHandle window);
  void handleEvent(const SDL_Event& event);
  bool pumpSdl();
  void composeDirty();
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
  // SDL thread only.
  std::map<uintptr_t, TopLevel> m_topLevels;
};

}  // namespace platform
