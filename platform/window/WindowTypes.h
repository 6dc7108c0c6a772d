#pragma once
#include <cstdint>
#include <functional>

namespace platform {

// An opaque window handle; null is no window. Handles cross the plug-in's C exports as pointers.
using WindowHandle = void*;

struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

// Message numbers the plug-in and its hosts share (the classic window-message numbering).
enum WindowMessage : uint32_t {
  WM_DESTROY = 0x0002,
  WM_SIZE = 0x0005,
  WM_PAINT = 0x000F,
  WM_CLOSE = 0x0010,
  WM_ERASEBKGND = 0x0014,
  WM_SHOWWINDOW = 0x0018,
  WM_LBUTTONDOWN = 0x0201,
  WM_USER = 0x0400,
};

// Extended styles of the right-to-left layout.
enum WindowExStyle : uint32_t {
  WS_EX_RIGHT = 0x00001000,
  WS_EX_RTLREADING = 0x00002000,
  WS_EX_LAYOUTRTL = 0x00400000,
};

// A window's message handler: message, first and second parameter; returns the message's result.
using WindowProc = std::function<intptr_t(uint32_t message, uintptr_t wParam, intptr_t lParam)>;

}  // namespace platform
