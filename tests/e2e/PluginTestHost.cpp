/*
 * Hosts the plug-in in a headless window system, so tests can drive it without a real host
 * program. A UI thread owns the host window and pumps messages; plug-in start and stop are sent
 * there as tasks, and phone text goes to the plug-in's view as a window message. Traffic the other
 * way arrives through static callbacks, which record notifications and log lines under one mutex
 * or pass text to the phone. The window system must be in place before the UI thread starts and
 * outlive it.
 */
#include "PluginTestHost.h"

#include <algorithm>
#include <atomic>

#include "host/HostMessages.h"
#include "hostcore/HostCore.h"
#include "platform/window/HeadlessWindowSystem.h"
#include "platform/window/WindowSystem.h"
#include "vcam-link/JsonValue.h"

namespace {
// The plug-in's host callback has no context argument: it finds the one host here.
std::atomic<PluginTestHost*> g_host{nullptr};
}  // namespace

PluginTestHost::PluginTestHost(int32_t width, int32_t height, ToPhone toPhone)
    : m_width(width), m_height(height), m_toPhone(std::move(toPhone)) {
  g_host = this;
  // Swapped before the UI thread starts, since that thread asks for the current window system at
  // once. The previous one is kept for the destructor to put back.
  m_previousWindows = platform::setWindowSystem(std::make_unique<platform::HeadlessWindowSystem>());
  HostCoreCallbacks callbacks{};
  callbacks.context = this;
  callbacks.log = &PluginTestHost::logSink;
  callbacks.sendServiceMsg = &PluginTestHost::sendServiceMsg;
  callbacks.serviceVersion = &PluginTestHost::serviceVersion;
  HostCore_Register(&callbacks);
  m_uiThread = std::thread([this] { uiThread(); });
  std::unique_lock<std::mutex> lock(m_mutex);
  // Without this wait, startPlugin could use m_hostWindow before the UI thread has set it.
  m_changed.wait(lock, [&] { return m_uiReady; });
}

PluginTestHost::~PluginTestHost() {
  // Order matters: unloading the plug-in runs a task on the UI thread, so the message loop must
  // still be running. Only after the join can the callbacks, the window system and g_host be taken
  // away.
  stopPlugin();
  platform::windowSystem().postQuit();
  m_uiThread.join();
  HostCore_Register(nullptr);
  platform::setWindowSystem(std::move(m_previousWindows));
  g_host = nullptr;
}

void PluginTestHost::uiThread() {
  platform::WindowSystem& windows = platform::windowSystem();
  platform::WindowHandle window = windows.createWindow(nullptr, platform::Rect{0, 0, m_width, m_height},
                                                       [](uint32_t message, uintptr_t wParam, intptr_t) -> intptr_t {
                                                         // wParam carries the address of the caller's
                                                         // std::function, which stays valid because runOnUi
                                                         // blocks until the message has been handled.
                                                         if (message == kRunTask) {
                                                           (*reinterpret_cast<const std::function<void()>*>(wParam))();
                                                         }
                                                         return 0;
                                                       });
  windows.showWindow(window, true);
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_hostWindow = window;
    m_uiReady = true;
  }
  m_changed.notify_all();
  windows.runMessageLoop();
  windows.destroyWindow(window);
}

void PluginTestHost::runOnUi(const std::function<void()>& task) {
  // A message sent from another thread runs when the UI thread pumps, and the call waits for it.
  platform::windowSystem().sendMessage(m_hostWindow, kRunTask, reinterpret_cast<uintptr_t>(&task), 0);
}

bool PluginTestHost::startPlugin(std::string* error) {
  if (!m_plugin.load(VC_PLUGIN_PATH, error)) {
    return false;
  }
  // Set before startService is tried, so that stopPlugin still uninitialises the plug-in when no
  // view comes back.
  m_pluginLoaded = true;
  platform::WindowHandle view = nullptr;
  runOnUi([&] {
    char name[128] = {};
    char* nameBuffer = name;
    m_plugin.initPlugin(reinterpret_cast<void*>(&PluginTestHost::sendHostMessage), nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, &nameBuffer);
    view = m_plugin.startService(m_hostWindow);
    if (view != nullptr) {
      platform::windowSystem().showWindow(view, true);
    }
  });
  if (view == nullptr) {
    *error = "startService gave no window";
    return false;
  }
  std::lock_guard<std::mutex> guard(m_mutex);
  m_view = view;
  return true;
}

void PluginTestHost::stopPlugin() {
  // Makes a second call harmless: the destructor calls this even if a test has already stopped the
  // plug-in.
  if (!m_pluginLoaded) {
    return;
  }
  runOnUi([&] { m_plugin.unInitPlugin(); });
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_view = nullptr;
  }
  m_pluginLoaded = false;
}

// Copies the handle under the lock and sends without it. The plug-in may log or notify while
// handling the message, and those callbacks take the same mutex, so holding it here could
// deadlock. Gives 0 when there is no view.
intptr_t PluginTestHost::send(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  platform::WindowHandle view = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    view = m_view;
  }
  return view != nullptr ? platform::windowSystem().sendMessage(view, message, wParam, lParam) : 0;
}

// Both strings are passed as raw addresses in the message parameters; they live until the blocking
// send returns.
intptr_t PluginTestHost::deliverFromPhone(const std::string& deviceId, const std::string& text) {
  const std::string info = vclink::JsonValue::object()
                               .set("deviceId", deviceId)
                               .set("remoteIp", "127.0.0.1")
                               .set("localIp", "127.0.0.1")
                               .dump();
  return send(HostMessage::kProtocolMessage, reinterpret_cast<uintptr_t>(info.c_str()),
              reinterpret_cast<intptr_t>(text.c_str()));
}

std::vector<PluginTestHost::Notification> PluginTestHost::notifications() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_notifications;
}

// `done` sees the whole list since construction and is checked at once, then after each wake-up.
// It runs with the mutex held, so it must not call this host's methods.
bool PluginTestHost::waitForNotifications(const std::function<bool(const std::vector<Notification>&)>& done,
                                          std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, limit, [&] { return done(m_notifications); });
}

std::vector<std::string> PluginTestHost::logLines() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_logLines;
}

intptr_t PluginTestHost::sendHostMessage(uintptr_t /*target*/, uintptr_t message, uintptr_t first, uintptr_t second) {
  PluginTestHost* host = g_host.load();
  if (host == nullptr) {
    return 0;
  }
  Notification notification{message, first, second, {}};
  // Only for this message is `first` read as a string pointer; for others it is kept as a bare
  // number and never dereferenced.
  if (message == HostNotify::kConnectionState && first != 0) {
    notification.deviceId = reinterpret_cast<const char*>(first);
  }
  {
    std::lock_guard<std::mutex> guard(host->m_mutex);
    host->m_notifications.push_back(std::move(notification));
  }
  host->m_changed.notify_all();
  return 0;
}

// Stores one line per call, so level 3, tag "net" and message "up" become "3 net up". Waiters are
// not woken, because they look at notifications alone.
void PluginTestHost::logSink(void* context, int level, const char* tag, const char* message) {
  auto* host = static_cast<PluginTestHost*>(context);
  std::lock_guard<std::mutex> guard(host->m_mutex);
  host->m_logLines.push_back(std::to_string(level) + " " + tag + " " + message);
}

int PluginTestHost::sendServiceMsg(void* context, const char* deviceId, unsigned char /*service*/, const char* text,
                                   int length) {
  auto* host = static_cast<PluginTestHost*>(context);
  // Runs on the calling thread with no lock held. The text is taken by length, not up to a
  // terminator, and a negative length is clamped: -1 passes on an empty string, though -1 is still
  // returned.
  host->m_toPhone(deviceId, std::string(text, static_cast<size_t>(std::max(length, 0))));
  return length;
}

int PluginTestHost::serviceVersion(void* /*context*/, const char* /*deviceId*/, unsigned char /*service*/) {
  // The simulated phone marks no key frames with the extended-content trailer.
  return 1;
}
