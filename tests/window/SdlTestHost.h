#pragma once
#include <memory>
#include <string>

#include "platform/render/Bitmap.h"
#include "platform/window/HostImage.h"
#include "platform/window/WindowSystem.h"
#include "support/TestSupport.h"

class VCameraView;

// A small host on a real display: the SDL window system, a shown top-level containing window at a fixed
// place on the screen, the plug-in started in it through its exports with a PNG placeholder, and the
// plug-in's window shown and kept at the containing window's size. Screenshots come from the X server
// itself (ImageMagick's import), not from our own renderer. Lives on one thread, which pumps.
class SdlTestHost {
 public:
  // Where the containing window stands on the screen (no window manager moves it).
  static constexpr int32_t kLeft = 40;
  static constexpr int32_t kTop = 30;

  // renderer: an SDL render driver to use instead of the one picked for this machine (empty: the pick).
  SdlTestHost(const std::string& display, int32_t width, int32_t height, const std::string& renderer = "");
  ~SdlTestHost();
  SdlTestHost(const SdlTestHost&) = delete;
  SdlTestHost& operator=(const SdlTestHost&) = delete;

  // False (with error()) when SDL found no usable display or the plug-in made no window.
  bool ready() const { return m_view != nullptr; }
  const std::string& error() const { return m_error; }

  VCameraView& view() { return *m_view; }
  platform::WindowHandle hostWindow() const { return m_hostWindow; }
  platform::WindowSystem& windows() { return platform::windowSystem(); }

  // The user resizes the containing window; the plug-in's window follows it.
  void resize(int32_t width, int32_t height);
  void pump();
  // The containing window's client area as the X server shows it; empty on failure.
  platform::render::Bitmap screenshot();

  // The placeholder the host hands out: left half kPlaceholderLeft, right half kPlaceholderRight.
  static constexpr uint32_t kPlaceholderLeft = 0xFFE0A020;
  static constexpr uint32_t kPlaceholderRight = 0xFF2060C0;

 private:
  static platform::HostImage* loadHostImage(int32_t image, int32_t flag);
  intptr_t onHostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);

  ScopedEnv m_display;
  ScopedEnv m_renderer;
  ScopedEnv m_locale{"LC_ALL", "C"};
  TempDir m_files;
  std::unique_ptr<platform::WindowSystem> m_previousSystem;
  bool m_installed = false;
  bool m_pluginStarted = false;
  platform::WindowHandle m_hostWindow = nullptr;
  VCameraView* m_view = nullptr;
  std::string m_error;
};
