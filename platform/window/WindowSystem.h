#pragma once
#include <memory>

#include "WindowTypes.h"

namespace platform {

namespace render {
class Bitmap;
class RenderSystem;
}  // namespace render

// The window facilities the plug-in and its hosts use. A window belongs to the thread that created it:
// its handler runs only there. Sent messages from the owner thread run at once; from another thread
// they wait until the owner pumps. Posted messages run when the owner pumps.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // A top-level window when parent is null, else a child at rect in the parent's client coordinates.
  virtual WindowHandle createWindow(WindowHandle parent, const Rect& rect, WindowProc proc) = 0;
  // Destroys the window and its children (children first); each gets WM_DESTROY.
  virtual void destroyWindow(WindowHandle window) = 0;
  virtual bool isWindow(WindowHandle window) const = 0;
  virtual WindowHandle parent(WindowHandle window) const = 0;

  // The window's rectangle in its parent's client coordinates (screen coordinates for a top level).
  virtual bool getWindowRect(WindowHandle window, Rect* rect) const = 0;
  // (0, 0, width, height).
  virtual bool getClientRect(WindowHandle window, Rect* rect) const = 0;
  // Moves and sizes; a change of size sends WM_SIZE (0, width, height) to the window.
  virtual bool moveWindow(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint) = 0;
  virtual bool showWindow(WindowHandle window, bool show) = 0;
  virtual bool isVisible(WindowHandle window) const = 0;

  virtual uint32_t getExStyle(WindowHandle window) const = 0;
  virtual uint32_t setExStyle(WindowHandle window, uint32_t style) = 0;

  // Marks the window for painting; updateWindow then sends WM_PAINT at once if it is marked. A marked
  // window that is visible (with all its parents) also gets WM_PAINT when its thread's queue runs empty.
  // Showing a window marks it and its children.
  virtual bool invalidate(WindowHandle window, bool erase) = 0;
  virtual bool updateWindow(WindowHandle window) = 0;

  // Copies a bitmap into the window's client area with its top-left corner at (x, y), clipped; the window
  // shows it from then on (the block copy into a window's device context). From the window's thread.
  virtual bool drawBitmap(WindowHandle window, const render::Bitmap& bitmap, int32_t x, int32_t y) = 0;
  // What the window shows with its visible children, in its client size (a screenshot of the window).
  virtual bool captureWindow(WindowHandle window, render::Bitmap* pixels) = 0;
  // Drawing with devices into this system's windows; null when it cannot be had.
  virtual std::unique_ptr<render::RenderSystem> createRenderSystem() = 0;

  virtual intptr_t sendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
  virtual bool postMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;

  // Runs the calling thread's pending messages; false once a quit was asked for on this thread.
  virtual bool pumpMessages() = 0;
  // Waits for messages and runs them until postQuit from any thread.
  virtual void runMessageLoop() = 0;
  virtual void postQuit() = 0;
};

// The process-wide window system; headless unless a host installs another backend before the first use.
WindowSystem& windowSystem();
// Installs a backend (the host does this once, before it creates windows). Returns the previous one.
std::unique_ptr<WindowSystem> setWindowSystem(std::unique_ptr<WindowSystem> system);
// The SDL2 backend on the display of this session (X11 or Wayland), owned by the calling thread, which
// must run the message loop; null when there is no display. A host installs it with setWindowSystem.
std::unique_ptr<WindowSystem> createSdlWindowSystem();

}  // namespace platform
