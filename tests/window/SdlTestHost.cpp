#include "SdlTestHost.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <vector>

#include "PluginHostContext.h"
#include "VCameraView.h"
#include "VirtualCameraPlugin.h"
#include "host/HostMessages.h"
#include "platform/window/PngHostImage.h"
#include "support/XvfbServer.h"

namespace {

constexpr int32_t kPlaceholderWidth = 64;
constexpr int32_t kPlaceholderHeight = 36;

// The image callback has no context of its own: the one host of the process keeps its file here.
std::string g_placeholderPath;

// Mesa's GL driver keeps memory in its own globals until process exit, but SDL unloads it with the video
// subsystem at the end of every test; LeakSanitizer would then report that memory as ours. Keeping the
// driver resident (only in this test program) leaves its owners in place, and our own leaks still show.
void keepGlDriversLoaded() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "/dri/") != nullptr) {
          dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        }
        return 0;
      },
      nullptr);
}

void store(std::vector<uint8_t>& bgra, size_t at, uint32_t argb) {
  bgra[at] = static_cast<uint8_t>(argb);
  bgra[at + 1] = static_cast<uint8_t>(argb >> 8);
  bgra[at + 2] = static_cast<uint8_t>(argb >> 16);
  bgra[at + 3] = static_cast<uint8_t>(argb >> 24);
}

}  // namespace

SdlTestHost::SdlTestHost(const std::string& display, int32_t width, int32_t height, const std::string& renderer)
    : m_display("DISPLAY", display.c_str()),
      m_renderer("SDL_RENDER_DRIVER", renderer.empty() ? nullptr : renderer.c_str()) {
  // The placeholder goes through a real PNG file, written and decoded by libpng.
  std::vector<uint8_t> bgra(static_cast<size_t>(kPlaceholderWidth * kPlaceholderHeight * 4));
  for (int32_t y = 0; y < kPlaceholderHeight; ++y) {
    for (int32_t x = 0; x < kPlaceholderWidth; ++x) {
      store(bgra, (static_cast<size_t>(y) * kPlaceholderWidth + x) * 4,
            x < kPlaceholderWidth / 2 ? kPlaceholderLeft : kPlaceholderRight);
    }
  }
  g_placeholderPath = m_files.path() + "/placeholder.png";
  if (!platform::PngHostImage::save(g_placeholderPath, kPlaceholderWidth, kPlaceholderHeight, bgra.data(),
                                    kPlaceholderWidth * 4, &m_error)) {
    return;
  }

  std::unique_ptr<platform::WindowSystem> sdl = platform::createSdlWindowSystem();
  if (!sdl) {
    m_error = "SDL found no display at " + display;
    return;
  }
  m_previousSystem = platform::setWindowSystem(std::move(sdl));
  m_installed = true;

  platform::WindowSystem& system = windows();
  m_hostWindow = system.createWindow(
      nullptr, platform::Rect{kLeft, kTop, kLeft + width, kTop + height},
      [this](uint32_t message, uintptr_t wParam, intptr_t lParam) { return onHostMessage(message, wParam, lParam); });
  if (m_hostWindow == nullptr) {
    m_error = "no containing window";
    return;
  }
  system.showWindow(m_hostWindow, true);
  keepGlDriversLoaded();

  char name[128] = {};
  char* namePointer = name;
  initPlugin(nullptr, nullptr, reinterpret_cast<void*>(&SdlTestHost::loadHostImage), nullptr, nullptr, nullptr, nullptr,
             nullptr, &namePointer);
  m_pluginStarted = true;
  platform::WindowHandle view = startService(m_hostWindow);
  if (view == nullptr || pluginView() == nullptr) {
    m_error = "startService made no window";
    return;
  }
  // The plug-in's window is made hidden; the host shows it with the webcam view.
  system.showWindow(view, true);
  system.sendMessage(view, HostMessage::kSwitchConnectType, 0, VCameraView::kThisService);
  system.sendMessage(view, HostMessage::kShowRestore, 0, 0);
  m_view = pluginView();
  pump();
}

SdlTestHost::~SdlTestHost() {
  m_view = nullptr;
  if (m_pluginStarted) {
    unInitPlugin();
  }
  if (m_hostWindow != nullptr) {
    windows().destroyWindow(m_hostWindow);
  }
  if (m_installed) {
    // SDL ends on the thread that started it.
    platform::setWindowSystem(std::move(m_previousSystem));
  }
  g_placeholderPath.clear();
}

platform::HostImage* SdlTestHost::loadHostImage(int32_t image, int32_t flag) {
  if (image != VCameraView::kPlaceholderImage || flag != 1 || g_placeholderPath.empty()) {
    return nullptr;
  }
  return platform::PngHostImage::load(g_placeholderPath).release();
}

intptr_t SdlTestHost::onHostMessage(uint32_t message, uintptr_t /*wParam*/, intptr_t lParam) {
  if (message == platform::WM_SIZE && m_view != nullptr && m_view->window() != nullptr) {
    windows().moveWindow(m_view->window(), 0, 0, static_cast<int32_t>(lParam & 0xFFFF),
                         static_cast<int32_t>((lParam >> 16) & 0xFFFF), true);
  }
  return 0;
}

void SdlTestHost::resize(int32_t width, int32_t height) {
  windows().moveWindow(m_hostWindow, kLeft, kTop, width, height, true);
}

void SdlTestHost::pump() { windows().pumpMessages(); }

platform::render::Bitmap SdlTestHost::screenshot() {
  platform::Rect client;
  if (!windows().getClientRect(m_hostWindow, &client)) {
    return platform::render::Bitmap();
  }
  return screenArea(m_files.path(), platform::Rect{kLeft, kTop, kLeft + client.width(), kTop + client.height()});
}
