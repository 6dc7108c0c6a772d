#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ConsoleInput.h"
#include "DelayedTask.h"
#include "HostOptions.h"
#include "HostStatus.h"
#include "LinkServer.h"
#include "PluginLibrary.h"
#include "StatusStrip.h"
#include "UiDispatcher.h"
#include "platform/window/HostImage.h"
#include "platform/window/WindowTypes.h"
#include "vcam-link/JsonLineWriter.h"
#include "vcam-link/LogRateLimiter.h"

namespace vcamhost {

// The reference host: loads the plug-in, owns its containing window, serves the phone link and turns
// commands, link events and window events into host messages. The thread that calls run() is the UI
// thread: it runs the message loop and every host message; the link and console threads hand their
// work to it through the dispatcher. Events go to standard output as JSON lines, logs to standard error.
class HostApp final : public LinkServerListener {
 public:
  // The lParam of 0x434 when a phone's link drops.
  static constexpr intptr_t kLinkLostMessage = 1;

  // Event lines go to events (standard output unless main gave them a descriptor of their own).
  explicit HostApp(HostOptions options, std::FILE* events = stdout);
  ~HostApp() override;
  HostApp(const HostApp&) = delete;
  HostApp& operator=(const HostApp&) = delete;

  // Runs until quit, end of input, a signal, the run time or the window's close. The exit status.
  int run();

  void onPhoneLinked(const LinkPeer& phone) override;
  void onServiceMessage(const LinkPeer& phone, int service, const std::string& text) override;
  void onPhoneUnlinked(const LinkPeer& phone, const std::string& reason) override;
  void onLinkRefused(const std::string& remoteIp, const std::string& code, const std::string& why) override;
  void onAcceptPaused(const std::string& why) override;

 private:
  // UI thread.
  void handleCommand(const std::string& line);
  intptr_t connect(const std::string& deviceId);
  // The automatic connect of a linked phone: tried again for a while when the plug-in is not ready yet
  // (a session of the phone's last link still ending).
  void autoConnect(const std::string& deviceId, int attempt);
  void showWebcamView();
  void writeStats();
  intptr_t sendToView(uint32_t message, uintptr_t wParam, intptr_t lParam, const char* name);
  intptr_t onHostWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
  intptr_t onPageMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
  // The page above the status strip takes the rest of the window; the strip is drawn again.
  void layoutHostWindow();
  void updateStatus();
  std::string currentDevice() const;

  // Any thread.
  void quit(const std::string& reason, const std::string& detail);
  void log(const std::string& text);
  // A log line of a kind that may repeat without end (refusals, the plug-in's failures): rate-limited.
  void logRepeating(const std::string& line);
  std::string nameOf(const std::string& deviceId) const;
  std::unique_ptr<platform::HostImage> placeholder();
  // Without the user's PipeWire session: says so (event line and log) and gives the advice; none when
  // the session is there.
  std::optional<std::string> reportMissingCamera();

  // SDL2 when a display is there (unless --headless), else the headless window system.
  void useWindowSystem();
  bool openPlugin(std::string* error);
  void shutdown();

  // The plug-in's host callbacks (no context argument: they find the one host through a global).
  static intptr_t sendHostMessage(uintptr_t target, uintptr_t message, uintptr_t first, uintptr_t second);
  static platform::HostImage* loadHostImage(int32_t image, int32_t flag);
  // Host services registrations.
  static void logSink(void* context, int level, const char* tag, const char* message);
  static int sendServiceMsg(void* context, const char* deviceId, unsigned char service, const char* text, int length);
  static bool deviceName(void* context, const char* deviceId, char* name, size_t capacity);
  static int serviceVersion(void* context, const char* deviceId, unsigned char service);
  static int sameDevice(void* context, const char* first, const char* second);

  HostOptions m_options;
  vclink::JsonLineWriter m_out;
  vclink::LogRateLimiter m_logLimiter;
  DelayedTask m_retry;
  std::unique_ptr<LinkServer> m_linkServer;
  std::unique_ptr<ConsoleInput> m_console;
  PluginLibrary m_plugin;
  UiDispatcher m_dispatcher;
  platform::WindowHandle m_hostWindow = nullptr;  // the top level: the page and the status strip
  platform::WindowHandle m_page = nullptr;        // the plug-in's containing window
  platform::WindowHandle m_view = nullptr;
  std::unique_ptr<StatusStrip> m_statusStrip;  // with a display only
  HostStatus m_status;                         // UI thread
  bool m_pluginStarted = false;
  bool m_ownsWindowSystem = false;  // an SDL window system installed by this host

  mutable std::mutex m_mutex;                 // guards the two below
  std::map<std::string, LinkPeer> m_devices;  // every phone that linked, by lower-case id
  std::string m_quitReason;

  std::string m_connectedDevice;  // UI thread: the device of the last connect
  // Set when the plug-in gives the final reason of a connection that cannot start (its camera engine
  // failed more than five attempts in a row): the automatic connect stops trying.
  std::atomic<bool> m_connectGaveUp{false};
};

}  // namespace vcamhost
