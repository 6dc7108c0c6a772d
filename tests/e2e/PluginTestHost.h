#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PluginLibrary.h"
#include "platform/window/WindowTypes.h"

namespace platform {
class WindowSystem;
}

// A host for the plug-in module as a real one is: a UI thread of its own that owns a headless host window
// and runs its message loop, the plug-in loaded with dlopen and reached only through its exports and its
// window, the host services registered for the phone link (service messages go to `toPhone`), and every
// host notification recorded. The test's thread drives it; each call waits until the UI thread has run it.
// Threads: every operation from any thread but the UI thread; notifications and service messages arrive on
// the plug-in's threads.
class PluginTestHost {
 public:
  struct Notification {
    uintptr_t message = 0;
    uintptr_t first = 0;
    uintptr_t second = 0;
    std::string deviceId;  // 1042's first parameter, copied while it was valid
  };
  using ToPhone = std::function<void(const std::string& deviceId, const std::string& text)>;

  PluginTestHost(int32_t width, int32_t height, ToPhone toPhone);
  ~PluginTestHost();
  PluginTestHost(const PluginTestHost&) = delete;
  PluginTestHost& operator=(const PluginTestHost&) = delete;

  // Loads the plug-in and calls initPlugin and startService on the UI thread; false (and `error`) when any
  // of it fails.
  bool startPlugin(std::string* error);
  // unInitPlugin on the UI thread, then unloads the module.
  void stopPlugin();

  // Sends a window message to the plug-in's window and returns its result.
  intptr_t send(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
  // A phone's protocol text as the host delivers it (0x419 with the info text), handled before it returns.
  intptr_t deliverFromPhone(const std::string& deviceId, const std::string& text);

  std::vector<Notification> notifications() const;
  // Blocks until the notifications so far satisfy `done`; false after the limit.
  bool waitForNotifications(const std::function<bool(const std::vector<Notification>&)>& done,
                            std::chrono::milliseconds limit) const;
  // What the plug-in logged, one "<level> <tag> <message>" a line.
  std::vector<std::string> logLines() const;

 private:
  static constexpr uint32_t kRunTask = platform::WM_USER + 0x300;

  void runOnUi(const std::function<void()>& task);
  void uiThread();

  static intptr_t sendHostMessage(uintptr_t target, uintptr_t message, uintptr_t first, uintptr_t second);
  static void logSink(void* context, int level, const char* tag, const char* message);
  static int sendServiceMsg(void* context, const char* deviceId, unsigned char service, const char* text, int length);
  static int serviceVersion(void* context, const char* deviceId, unsigned char service);

  const int32_t m_width;
  const int32_t m_height;
  const ToPhone m_toPhone;
  std::unique_ptr<platform::WindowSystem> m_previousWindows;
  vcamhost::PluginLibrary m_plugin;
  bool m_pluginLoaded = false;

  std::thread m_uiThread;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  platform::WindowHandle m_hostWindow = nullptr;  // set once by the UI thread
  platform::WindowHandle m_view = nullptr;
  bool m_uiReady = false;
  std::vector<Notification> m_notifications;
  std::vector<std::string> m_logLines;
};
