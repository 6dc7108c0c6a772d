#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "WindowSystem.h"
#include "platform/render/Bitmap.h"
#include "platform/render/SoftwareRenderScript.h"

namespace platform {

// Windows that exist only in memory: geometry, styles, visibility, message delivery, and each window's
// pixels as a memory bitmap (what it drew last). Used by tests, servers and hosts without a display, and
// as the record keeper of the SDL backend. Thread-safe.
class HeadlessWindowSystem final : public WindowSystem {
 public:
  HeadlessWindowSystem() = default;
  ~HeadlessWindowSystem() override;

  WindowHandle createWindow(WindowHandle parent, const Rect& rect, WindowProc proc) override;
  void destroyWindow(WindowHandle window) override;
  bool isWindow(WindowHandle window) const override;
  WindowHandle parent(WindowHandle window) const override;
  bool getWindowRect(WindowHandle window, Rect* rect) const override;
  bool getClientRect(WindowHandle window, Rect* rect) const override;
  bool moveWindow(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint) override;
  bool showWindow(WindowHandle window, bool show) override;
  bool isVisible(WindowHandle window) const override;
  uint32_t getExStyle(WindowHandle window) const override;
  uint32_t setExStyle(WindowHandle window, uint32_t style) override;
  bool invalidate(WindowHandle window, bool erase) override;
  bool updateWindow(WindowHandle window) override;
  bool drawBitmap(WindowHandle window, const render::Bitmap& bitmap, int32_t x, int32_t y) override;
  bool captureWindow(WindowHandle window, render::Bitmap* pixels) override;
  // A software render system drawing into these windows, answering as renderScript() says.
  std::unique_ptr<render::RenderSystem> createRenderSystem() override;
  intptr_t sendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  bool postMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  bool pumpMessages() override;
  void runMessageLoop() override;
  void postQuit() override;

  // Scripted answers and counts of the render systems made by createRenderSystem.
  render::SoftwareRenderScript& renderScript() { return *m_renderScript; }

  // Children in z-order, bottom first.
  std::vector<WindowHandle> children(WindowHandle window) const;
  // Where a window appears inside its top-level window's client area (a right-to-left parent mirrors
  // its children), and whether it and all its parents are visible.
  struct Placement {
    WindowHandle topLevel = nullptr;
    Rect rect;
    bool visible = false;
  };
  bool placement(WindowHandle window, Placement* placement) const;
  // Called (with the owner thread) whenever something is queued for a thread, so that a loop waiting
  // elsewhere than in runMessageLoop can wake up. Set once before use.
  void setWakeHandler(std::function<void(std::thread::id)> wake) { m_wake = std::move(wake); }

 private:
  struct Record {
    uintptr_t id = 0;
    uintptr_t parent = 0;
    std::vector<uintptr_t> children;
    Rect rect;
    bool visible = false;
    bool invalid = false;
    uint32_t exStyle = 0;
    render::Bitmap pixels;
    std::thread::id owner;
    std::shared_ptr<WindowProc> proc;
  };
  struct SentReply {
    bool done = false;
    intptr_t result = 0;
  };
  struct Message {
    uintptr_t window = 0;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    std::shared_ptr<SentReply> reply;  // set for a message sent from another thread
  };
  struct Queue {
    std::deque<Message> messages;
    std::condition_variable changed;
    bool quit = false;
  };

  static uintptr_t idOf(WindowHandle window) { return reinterpret_cast<uintptr_t>(window); }
  const Record* find(uintptr_t id) const;
  Record* find(uintptr_t id);
  // Calls the handler without holding the lock; 0 for a window that is gone.
  intptr_t dispatch(uintptr_t id, uint32_t message, uintptr_t wParam, intptr_t lParam);
  void runOne(Message& message);
  bool visibleLocked(const Record& record) const;
  // Visible windows of the thread that wait for WM_PAINT.
  bool hasInvalidLocked(std::thread::id thread) const;
  std::vector<uintptr_t> takeInvalidLocked(std::thread::id thread);
  void paintInvalid();
  void composeLocked(const Record& record, render::Bitmap& out, int32_t x, int32_t y, const Rect& clip) const;
  void wake(std::thread::id thread) const;

  mutable std::mutex m_mutex;
  std::condition_variable m_replies;
  std::map<uintptr_t, Record> m_windows;
  std::map<std::thread::id, Queue> m_queues;
  uintptr_t m_nextId = 0x1000;
  bool m_quitAll = false;
  std::shared_ptr<render::SoftwareRenderScript> m_renderScript = std::make_shared<render::SoftwareRenderScript>();
  std::function<void(std::thread::id)> m_wake;
};

}  // namespace platform
