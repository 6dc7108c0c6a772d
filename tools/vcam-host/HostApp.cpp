/*
 * Hosts the plug-in in a process of its own and links it with phones. run() sets up the token, the
 * host callbacks, the windows, the plug-in, the phone link and the console, in that order, then
 * stays in the message loop until quit(). Phone events, console commands and plug-in notices can
 * come from other threads, so work on the view or the status line is posted to m_dispatcher and
 * runs when the host window gets kRunTasks. m_mutex guards m_devices and m_quitReason. shutdown()
 * takes everything down in an order that matters.
 */
#include "HostApp.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <vector>

#include "PipeWireSession.h"
#include "PlaceholderImage.h"
#include "host/HostMessages.h"
#include "hostcore/HostCore.h"
#include "platform/window/SdlWindowSystem.h"
#include "platform/window/WindowSystem.h"
#include "vcam-link/LinkCodec.h"
#include "vcam-link/SecretRedactor.h"

namespace vcamhost {

namespace {

// The plug-in's host callbacks carry no context; there is one host per process.
std::atomic<HostApp*> g_app{nullptr};

// The one image number loadHostImage() answers; for others the plug-in gets null.
constexpr int32_t kPlaceholderImageNumber = 1193;
// The reason of 1052 after which the plug-in has given up on a connection whose engine cannot start.
constexpr uintptr_t kEngineFailedForGood = 768;
// The plug-in's page; the status strip, when there is one, adds its height below.
constexpr int32_t kPageWidth = 1152;
constexpr int32_t kPageHeight = 648;

// Makes the key of m_devices, so an id is found whatever its letter case. std::tolower is
// undefined for negative values, hence the cast to unsigned char.
std::string lowerCase(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// The longest result is 0x with 16 digits and the terminator, 19 bytes. The reason 768 is written
// as 0x300.
std::string hex(uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
  return buffer;
}

// The command code of a protocol text, for the event lines (null when the text is no command).
vclink::JsonValue commandOf(std::string_view text) {
  const std::optional<vclink::JsonValue> parsed = vclink::JsonValue::parse(text);
  if (!parsed) {
    return vclink::JsonValue();
  }
  // Only this number reaches the event lines, so the rest of a protocol text, keys included, stays
  // out of them.
  const std::optional<int64_t> cmd = parsed->getInt("cmd");
  return cmd ? vclink::JsonValue(*cmd) : vclink::JsonValue();
}

}  // namespace

HostApp::HostApp(HostOptions options, std::FILE* events) : m_options(std::move(options)), m_out(events) {}

HostApp::~HostApp() { shutdown(); }

// Builds the whole line first and writes it with one call, so that lines from several threads do
// not mix.
void HostApp::log(const std::string& text) {
  const std::string line = "vcam-host: " + vclink::SecretRedactor::redact(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Writes what the limiter lets through, which may be nothing for now; shutdown() flushes what it
// still holds. The line goes out as given, with no prefix or redaction added, so logSink() redacts
// before it calls this.
void HostApp::logRepeating(const std::string& line) {
  for (const std::string& out :
       m_logLimiter.admit(vclink::LogRateLimiter::keyOf(line), line, vclink::LogRateLimiter::Clock::now())) {
    const std::string text = out + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

int HostApp::run() {
  HostApp* expected = nullptr;
  // Claims the process-wide pointer only if it is null. A second host leaves here with 2, and its
  // shutdown() leaves the first one's registration alone because g_app is not its own.
  if (!g_app.compare_exchange_strong(expected, this)) {
    log("only one host may run in a process");
    return 2;
  }

  // The pairing token: given for this run, or the user's stored one.
  std::string error;
  std::optional<PairingToken> token;
  std::string tokenPath;
  if (m_options.token) {
    token = PairingToken::fromText(*m_options.token, &error);
  } else {
    tokenPath = m_options.tokenFile.empty() ? PairingToken::defaultPath() : m_options.tokenFile;
    bool created = false;
    // The default path lies in a folder of the host's own, while a path given by option lies in a
    // folder of the user's; loadOrCreate() is told which.
    const PairingToken::Folder folder =
        m_options.tokenFile.empty() ? PairingToken::Folder::OURS : PairingToken::Folder::USERS;
    token = PairingToken::loadOrCreate(tokenPath, folder, &created, &error);
    if (token && created) {
      log("made a new pairing token in " + tokenPath);
    }
  }
  if (!token) {
    log(error);
    return 2;
  }
  // The path stays empty when the token came with the options, and then nothing is shown about it.
  if (!tokenPath.empty()) {
    // Shown to a person at a terminal only; logs and pipes get where it is kept, never the secret.
    if (::isatty(STDERR_FILENO) == 1) {
      std::fprintf(stderr, "vcam-host: pairing token for phones: %s (kept in %s)\n", token->text().c_str(),
                   tokenPath.c_str());
    } else {
      log("the pairing token for phones is kept in " + tokenPath);
    }
  }
  // Only a check that the picture loads, so a bad path ends the start with a message.
  // placeholder() reads the file again for each request.
  if (!m_options.imagePath.empty() && !PlaceholderImage::fromPng(m_options.imagePath, &error)) {
    log(error);
    return 2;
  }

  LinkServerOptions linkOptions;
  linkOptions.address = m_options.address;
  linkOptions.port = m_options.port;
  linkOptions.allowRemote = m_options.allowRemote;
  // The token is moved away here, so its text must be shown before this line.
  m_linkServer = std::make_unique<LinkServer>(linkOptions, std::move(*token), *this);

  // The braces set the members that are not assigned below to null.
  HostCoreCallbacks callbacks{};
  callbacks.context = this;
  callbacks.log = &HostApp::logSink;
  callbacks.sendServiceMsg = &HostApp::sendServiceMsg;
  callbacks.deviceName = &HostApp::deviceName;
  callbacks.serviceVersion = &HostApp::serviceVersion;
  callbacks.sameDevice = &HostApp::sameDevice;
  // Done before the plug-in is opened, because initPlugin or startService may already log or ask
  // for a device.
  HostCore_Register(&callbacks);
  HostCore_SetDebug(m_options.debug);

  useWindowSystem();
  if (!openPlugin(&error)) {
    log(error);
    shutdown();
    return 1;
  }
  // Tasks are delivered through the host window, so this has to follow openPlugin(), which creates
  // it.
  m_dispatcher.attach(m_hostWindow);
  reportMissingCamera();

  // Started only now, so the first phone finds a view and a working dispatcher for the tasks its
  // callbacks post.
  if (!m_linkServer->start(&error)) {
    log(error);
    shutdown();
    return 2;
  }
  m_out.write(vclink::JsonValue::object()
                  .set("link", "listening")
                  .set("address", m_linkServer->address())
                  .set("port", static_cast<int>(m_linkServer->port())));
  log("the phone link listens on " + m_linkServer->address() + ":" + std::to_string(m_linkServer->port()));
  m_status.listening(m_linkServer->address(), m_linkServer->port());
  updateStatus();

  m_console = std::make_unique<ConsoleInput>(
      m_options.readStdin, m_options.runSeconds,
      [this](const std::string& line) { m_dispatcher.post([this, line] { handleCommand(line); }); },
      [this](const std::string& reason, const std::string& detail) {
        // Commands read before the end of input run first; a signal or the run time ends at once.
        if (reason == "end-of-input") {
          m_dispatcher.post([this, reason, detail] { quit(reason, detail); });
        } else {
          // Runs on the console thread; quit() guards its reason with the mutex and ends the loop
          // through postQuit().
          quit(reason, detail);
        }
      });
  if (!m_console->start(&error)) {
    log(error);
    shutdown();
    return 2;
  }

  platform::windowSystem().runMessageLoop();
  shutdown();
  return 0;
}

// Uses SDL when a display variable is set and not empty and headless was not asked for; otherwise
// the window system already in place stays. m_ownsWindowSystem records the choice: it decides on
// the status strip, on showing the host window and on the clean-up in shutdown().
void HostApp::useWindowSystem() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool display = (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
  std::string kind = "headless";
  if (!m_options.headless && display) {
    if (std::unique_ptr<platform::WindowSystem> sdl = platform::createSdlWindowSystem()) {
      platform::setWindowSystem(std::move(sdl));
      m_ownsWindowSystem = true;
      kind = "sdl";
    } else {
      log("no SDL window on this display; running headless");
    }
  }
  m_out.write(vclink::JsonValue::object().set("event", "window").set("kind", kind));
}

bool HostApp::openPlugin(std::string* error) {
  const std::string path = m_options.pluginPath.empty() ? std::string(VC_PLUGIN_DEFAULT_PATH) : m_options.pluginPath;
  if (!m_plugin.load(path, error)) {
    return false;
  }
  // Room for 128 characters and the terminator. If the plug-in writes nothing, the event shows 128
  // times x.
  char name[129];
  std::memset(name, 'x', sizeof name - 1);  // shows what the plug-in wrote
  name[sizeof name - 1] = '\0';
  char* namePointer = name;
  // Without callbacks the plug-in gets null for both, so neither sendHostMessage() nor
  // loadHostImage() is called in such a run.
  void* sendCallback = m_options.withCallbacks ? reinterpret_cast<void*>(&HostApp::sendHostMessage) : nullptr;
  void* imageCallback = m_options.withCallbacks ? reinterpret_cast<void*>(&HostApp::loadHostImage) : nullptr;
  const bool initialised = m_plugin.initPlugin(sendCallback, nullptr, imageCallback, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, &namePointer);
  // Set whatever initPlugin answered, so that shutdown() pairs it with unInitPlugin. The answer
  // itself is only reported.
  m_pluginStarted = true;
  m_out.write(vclink::JsonValue::object().set("event", "initPlugin").set("result", initialised).set("name", name));

  platform::WindowSystem& windows = platform::windowSystem();
  if (m_ownsWindowSystem) {
    std::string why;
    m_statusStrip = StatusStrip::create(&why);
    // Not fatal: the window then has no strip, and its height is just the page's 648.
    if (!m_statusStrip) {
      log("no status line in the window: " + why);
    }
  }
  const int32_t stripHeight = m_statusStrip ? StatusStrip::kHeight : 0;
  m_hostWindow = windows.createWindow(nullptr, platform::Rect{0, 0, kPageWidth, kPageHeight + stripHeight},
                                      [this](uint32_t message, uintptr_t wParam, intptr_t lParam) {
                                        return onHostWindowMessage(message, wParam, lParam);
                                      });
  if (m_hostWindow != nullptr) {
    m_page = windows.createWindow(
        m_hostWindow, platform::Rect{0, 0, kPageWidth, kPageHeight},
        [this](uint32_t message, uintptr_t wParam, intptr_t lParam) { return onPageMessage(message, wParam, lParam); });
    windows.showWindow(m_page, true);
  }
  if (m_ownsWindowSystem && m_hostWindow != nullptr) {
    windows.showWindow(m_hostWindow, true);  // the plug-in's own window stays hidden until "show"
    // The renderer is picked for this machine with the first window.
    if (auto* sdl = dynamic_cast<platform::SdlWindowSystem*>(&windows)) {
      m_out.write(vclink::JsonValue::object().set("event", "renderer").set("renderer", sdl->rendererName()));
    }
  }
  updateStatus();
  // m_view is null until this returns, so a size message to the page during the call moves
  // nothing, and sendToView() sends nothing.
  m_view = m_plugin.startService(m_page);
  m_out.write(vclink::JsonValue::object().set("event", "startService").set("window", m_view != nullptr));
  if (m_view == nullptr) {
    *error = "the plug-in's startService gave no window";
    return false;
  }
  return true;
}

// Runs on failed starts, after the loop and again from the destructor. Each step tests or clears
// its own state, so a second run finds nothing left to undo.
void HostApp::shutdown() {
  // The console and retry threads post to the dispatcher, so both are joined before it is
  // detached.
  if (m_console) {
    m_console->stop();
    m_console.reset();
  }
  m_retry.stop();
  m_dispatcher.detach();
  if (m_pluginStarted) {
    // Before the link goes: the connection ends as a user's disconnect would, so its Stop reaches the
    // phone; the link server then gives it a bounded moment to be delivered.
    if (m_view != nullptr && m_linkServer && m_linkServer->linkedPhone()) {
      const std::string deviceId = currentDevice();
      sendToView(HostMessage::kDisconnectCamera, reinterpret_cast<uintptr_t>(deviceId.c_str()), kCameraServiceNumber,
                 "disconnect");
    }
    m_plugin.unInitPlugin();
    m_pluginStarted = false;
    // The view ended with the plug-in; from here on sendToView() returns at once.
    m_view = nullptr;
    m_out.write(vclink::JsonValue::object().set("event", "unInitPlugin"));
  }
  // Comes after unInitPlugin because the plug-in may still send to the phone while it ends, and
  // sendServiceMsg() uses m_linkServer without a null test.
  if (m_linkServer) {
    m_linkServer->stop();
  }
  for (const std::string& line : m_logLimiter.flush()) {
    log(line);
  }
  if (m_hostWindow != nullptr) {
    platform::windowSystem().destroyWindow(m_hostWindow);
    m_hostWindow = nullptr;
    // The page is a child of the host window, so it is only forgotten here and not destroyed by
    // itself.
    m_page = nullptr;
  }
  m_statusStrip.reset();
  if (m_ownsWindowSystem) {
    // SDL is ended on the thread that started it, not at exit.
    platform::setWindowSystem(nullptr);
    m_ownsWindowSystem = false;
  }
  // Only the host that holds the pointer may clear the registration. Once it is null, the static
  // callbacks that look it up return without touching this object.
  if (g_app.load() == this) {
    HostCore_Register(nullptr);
    g_app = nullptr;
  }
}

void HostApp::quit(const std::string& reason, const std::string& detail) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // The stored reason doubles as the flag that the host is ending: the first caller wins, and
    // later ones write no event and post no second quit.
    if (!m_quitReason.empty()) {
      return;
    }
    m_quitReason = reason;
  }
  vclink::JsonValue event = vclink::JsonValue::object().set("event", "quit").set("reason", reason);
  if (!detail.empty()) {
    event.set("detail", detail);
  }
  m_out.write(event);
  platform::windowSystem().postQuit();
}

// The host window's messages are where posted tasks get to run. Closing the window only asks to
// quit; the window itself lives until shutdown(), so the plug-in can end with its parent still
// there.
intptr_t HostApp::onHostWindowMessage(uint32_t message, uintptr_t /*wParam*/, intptr_t /*lParam*/) {
  if (message == UiDispatcher::kRunTasks) {
    m_dispatcher.runPending();
  } else if (message == platform::WM_CLOSE) {
    quit("window", "");
  } else if (message == platform::WM_SIZE) {
    layoutHostWindow();
  } else if (message == platform::WM_PAINT) {
    updateStatus();
  }
  return 0;
}

intptr_t HostApp::onPageMessage(uint32_t message, uintptr_t /*wParam*/, intptr_t lParam) {
  // The plug-in's window fills its page, as a host's page holds its plug-in.
  if (message == platform::WM_SIZE && m_view != nullptr) {
    // The size comes packed, width in the low 16 bits and height in the next 16: 42468480 is 648 *
    // 65536 + 1152, so 1152 x 648.
    platform::windowSystem().moveWindow(m_view, 0, 0, static_cast<int32_t>(lParam & 0xFFFF),
                                        static_cast<int32_t>((lParam >> 16) & 0xFFFF), true);
  }
  return 0;
}

void HostApp::layoutHostWindow() {
  platform::Rect client;
  if (m_page == nullptr || !platform::windowSystem().getClientRect(m_hostWindow, &client)) {
    return;
  }
  const int32_t stripHeight = m_statusStrip ? StatusStrip::kHeight : 0;
  // The page gets what the strip leaves over, and height 0 when the window is lower than the
  // strip.
  platform::windowSystem().moveWindow(m_page, 0, 0, client.width(), std::max(client.height() - stripHeight, 0), true);
  updateStatus();
}

// Does nothing without a strip or a window, so callers need not ask first. It draws in the window,
// so callers on other threads post it.
void HostApp::updateStatus() {
  platform::Rect client;
  if (m_statusStrip && m_hostWindow != nullptr && platform::windowSystem().getClientRect(m_hostWindow, &client)) {
    m_statusStrip->draw(m_hostWindow, client.width(), client.height(), m_status.text());
  }
}

// Sends a message to the plug-in's window and writes its answer as an event. Pointers in wParam
// and lParam belong to the caller's strings, which need to live only for this call. With no view
// it returns 0, which autoConnect() takes as a reason to stop trying.
intptr_t HostApp::sendToView(uint32_t message, uintptr_t wParam, intptr_t lParam, const char* name) {
  if (m_view == nullptr) {
    return 0;
  }
  const intptr_t result = platform::windowSystem().sendMessage(m_view, message, wParam, lParam);
  m_out.write(vclink::JsonValue::object()
                  .set("message", hex(message))
                  .set("name", name)
                  .set("result", static_cast<int64_t>(result)));
  return result;
}

// The device last given to connect() comes before the linked phone; the result is empty when there
// is neither. Callers need m_linkServer to be set.
std::string HostApp::currentDevice() const {
  if (!m_connectedDevice.empty()) {
    return m_connectedDevice;
  }
  const std::optional<LinkPeer> linked = m_linkServer->linkedPhone();
  return linked ? linked->deviceId : std::string();
}

// Falls back to the id itself for a device that has not linked during this run, so the plug-in
// still gets a text to show.
std::string HostApp::nameOf(const std::string& deviceId) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  const auto it = m_devices.find(lowerCase(deviceId));
  return it != m_devices.end() ? it->second.deviceName : deviceId;
}

intptr_t HostApp::connect(const std::string& deviceId) {
  const std::string name = nameOf(deviceId);
  // Stored before the plug-in is asked, so a disconnect or unpair without an id means this device
  // even if the answer is a refusal.
  m_connectedDevice = deviceId;
  // Each connection attempt is counted by the plug-in; it changes how an engine failure is reported.
  sendToView(HostMessage::kHostAttempt, 0, 0, "attempt");
  return sendToView(HostMessage::kConnectAction, reinterpret_cast<uintptr_t>(deviceId.c_str()),
                    reinterpret_cast<intptr_t>(name.c_str()), "connect");
}

// Tries until the plug-in answers 0, gives its final reason, the phone is gone or 25 tries are
// used up. With 200 ms between tries, the 24 waits add up to about 4.8 seconds.
void HostApp::autoConnect(const std::string& deviceId, int attempt) {
  constexpr int kTries = 25;
  constexpr std::chrono::milliseconds kRetryDelay{200};
  const std::optional<LinkPeer> linked = m_linkServer->linkedPhone();
  if (!linked || !LinkPeer::sameDevice(linked->deviceId, deviceId)) {
    return;  // that link is gone; a new one brings its own connect
  }
  if (attempt == 0) {
    // Cleared only for the first try, so a final reason that arrives between two tries still
    // counts.
    m_connectGaveUp = false;
  }
  if (connect(deviceId) == 0) {
    return;
  }
  if (m_connectGaveUp.load()) {
    log("the plug-in gave the final reason for " + deviceId + "; no more tries");
    return;
  }
  if (attempt + 1 >= kTries) {
    log("the plug-in refused to connect " + deviceId + " " + std::to_string(kTries) + " times; giving up");
    return;
  }
  m_retry.schedule(kRetryDelay, [this, deviceId, attempt] {
    // The delay ends on the retry thread, and the dispatcher brings the next try back to the UI
    // thread, where the view and m_connectedDevice are used.
    m_dispatcher.post([this, deviceId, attempt] { autoConnect(deviceId, attempt + 1); });
  });
}

// What a soak run watches for growth: the heap in use (resident size alone also moves with the
// allocator's caches and freed thread stacks), the threads and the open descriptors of this process.
void HostApp::writeStats() {
  const struct mallinfo2 heap = mallinfo2();
  auto entries = [](const char* folder) {
    std::error_code ignored;
    // If the folder cannot be opened, the iterator equals the end and the count is 0. For
    // /proc/self/fd the count includes the descriptor that reads the folder, the same one extra
    // each time.
    const std::filesystem::directory_iterator begin(folder, ignored);
    return static_cast<int64_t>(std::distance(begin, std::filesystem::directory_iterator()));
  };
  m_out.write(vclink::JsonValue::object()
                  .set("event", "stats")
                  .set("heapInUse", static_cast<int64_t>(heap.uordblks + heap.hblkhd))
                  .set("threads", entries("/proc/self/task"))
                  .set("fds", entries("/proc/self/fd")));
}

void HostApp::showWebcamView() {
  // The camera page is the plug-in's window: it appears with its tab, as the plug-in is told below.
  if (m_view != nullptr) {
    platform::windowSystem().showWindow(m_view, true);
  }
  // The service is switched before the window is restored, so the plug-in already has the camera
  // service chosen when it shows.
  sendToView(HostMessage::kSwitchConnectType, 0, kCameraServiceNumber, "switch-service");
  sendToView(HostMessage::kShowRestore, 0, 0, "show");
}

// Runs on the UI thread, as the console posts each line. Only the first two words count: "connect
// abc now" connects abc, and a blank line does nothing. The text ConsoleInput gives for a line
// that is too long starts with "(a" and so ends as an unknown command.
void HostApp::handleCommand(const std::string& line) {
  std::istringstream words(line);
  std::string command;
  std::string argument;
  words >> command >> argument;
  if (command.empty()) {
    return;
  }
  auto refuse = [&](const std::string& why) {
    m_out.write(vclink::JsonValue::object().set("command", command).set("error", why));
    log(command + ": " + why);
  };
  if (command == "connect") {
    std::string deviceId = argument;
    // Without an id only a phone linked right now will do, not the one connected before.
    if (deviceId.empty()) {
      const std::optional<LinkPeer> linked = m_linkServer->linkedPhone();
      if (!linked) {
        refuse("no phone is linked; give a device id");
        return;
      }
      deviceId = linked->deviceId;
    }
    connect(deviceId);
  } else if (command == "disconnect") {
    const std::string deviceId = currentDevice();
    // sendToView() hands over a pointer into deviceId, so that string has to stay in scope until
    // it returns.
    sendToView(HostMessage::kDisconnectCamera, reinterpret_cast<uintptr_t>(deviceId.c_str()), kCameraServiceNumber,
               "disconnect");
  } else if (command == "show") {
    showWebcamView();
  } else if (command == "minimize") {
    sendToView(HostMessage::kShowMin, 0, 0, "minimize");
  } else if (command == "tray") {
    sendToView(HostMessage::kShowInTray, 0, 0, "tray");
  } else if (command == "unpair") {
    const std::string deviceId = argument.empty() ? currentDevice() : argument;
    if (deviceId.empty()) {
      refuse("no phone to unpair; give a device id");
      return;
    }
    sendToView(HostMessage::kDevicePairState, reinterpret_cast<uintptr_t>(deviceId.c_str()), 0, "unpair");
  } else if (command == "hibernate") {
    sendToView(HostMessage::kSystemHibernate, 0, 0, "hibernate");
  } else if (command == "quit") {
    quit("command", "");
  } else if (command == "stats") {
    writeStats();
  } else {
    refuse("unknown command (connect [deviceId], disconnect, show, minimize, tray, unpair, hibernate, stats, quit)");
  }
}

// Returns the advice as well as logging it: onPhoneLinked() passes it on to the phone, while run()
// goes on without a camera.
std::optional<std::string> HostApp::reportMissingCamera() {
  std::string error;
  if (PipeWireSession::reachable(&error)) {
    return std::nullopt;
  }
  const std::string advice = PipeWireSession::missingAdvice(error);
  m_out.write(vclink::JsonValue::object().set("camera", "unavailable").set("error", advice));
  log(advice);
  return advice;
}

// Called by the link server, so it works on shared data under the mutex and posts the rest. The
// device is stored before the connect is posted, because connect() and the plug-in's callbacks
// look its name up in m_devices.
void HostApp::onPhoneLinked(const LinkPeer& phone) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_devices[lowerCase(phone.deviceId)] = phone;
  }
  m_out.write(vclink::JsonValue::object()
                  .set("link", "connected")
                  .set("deviceId", phone.deviceId)
                  .set("deviceName", phone.deviceName)
                  .set("serviceVersion", phone.serviceVersion)
                  .set("remoteIp", phone.remoteIp));
  log("phone " + phone.deviceId + " (" + phone.deviceName + ") linked from " + phone.remoteIp);
  // Checked again: the user's session may have come up since the start.
  if (const std::optional<std::string> advice = reportMissingCamera()) {
    m_linkServer->tell(phone.deviceId, vclink::LinkErrorCode::kNoCamera, *advice);
  }
  // Copied for the task, which may run after the reference to phone has ended.
  const std::string name = phone.deviceName;
  m_dispatcher.post([this, name] {
    m_status.phoneLinked(name);
    updateStatus();
  });
  if (m_options.autoConnect) {
    const std::string deviceId = phone.deviceId;
    m_dispatcher.post([this, deviceId] { autoConnect(deviceId, 0); });
  }
}

void HostApp::onServiceMessage(const LinkPeer& phone, int /*service*/, const std::string& text) {
  m_out.write(vclink::JsonValue::object()
                  .set("link", "message")
                  .set("direction", "in")
                  .set("deviceId", phone.deviceId)
                  .set("cmd", commandOf(text)));
  // Names the sender for the plug-in, with the addresses of both ends. The task keeps its own
  // copies of this text and of the message, so both pointers hold while the view handles them.
  const std::string info = vclink::JsonValue::object()
                               .set("deviceId", phone.deviceId)
                               .set("remoteIp", phone.remoteIp)
                               .set("localIp", phone.localIp)
                               .dump();
  m_dispatcher.post([this, info, text] {
    sendToView(HostMessage::kProtocolMessage, reinterpret_cast<uintptr_t>(info.c_str()),
               reinterpret_cast<intptr_t>(text.c_str()), "protocol-message");
  });
}

void HostApp::onPhoneUnlinked(const LinkPeer& phone, const std::string& reason) {
  m_out.write(
      vclink::JsonValue::object().set("link", "disconnected").set("deviceId", phone.deviceId).set("reason", reason));
  log("phone " + phone.deviceId + " unlinked: " + reason);
  m_dispatcher.post([this] {
    m_status.phoneUnlinked();
    updateStatus();
  });
  // The service manager lost the device: the plug-in ends a session still setting up at once, and a
  // streaming one through its own heartbeat and stream watch.
  const std::string deviceId = phone.deviceId;
  // The plug-in hears of the loss in a task of its own, with the id copied because phone may be
  // gone by then.
  m_dispatcher.post([this, deviceId] {
    sendToView(HostMessage::kServiceError, reinterpret_cast<uintptr_t>(deviceId.c_str()), kLinkLostMessage,
               "service-error");
  });
}

void HostApp::onLinkRefused(const std::string& remoteIp, const std::string& code, const std::string& why) {
  m_out.write(vclink::JsonValue::object().set("link", "refused").set("remoteIp", remoteIp).set("error", code));
  // A phone that keeps trying would fill the log, so this goes through the limiter. The prefix is
  // written out here because logRepeating() adds none.
  logRepeating("vcam-host: refused a phone from " + remoteIp + ": " + code + " (" + why + ")");
}

void HostApp::onAcceptPaused(const std::string& why) { log("the phone link " + why); }

// The plug-in's way to notify the host, with no context to tell which one, so the host comes from
// g_app; with none, the notice is dropped. Each notice becomes an event line, and those that
// change the window are posted. The answer is 0 in every case.
intptr_t HostApp::sendHostMessage(uintptr_t /*target*/, uintptr_t message, uintptr_t first, uintptr_t second) {
  HostApp* app = g_app.load();
  if (app == nullptr) {
    return 0;
  }
  vclink::JsonValue event = vclink::JsonValue::object().set("notify", static_cast<int64_t>(message));
  if (message == HostNotify::kConnectionState) {
    // The first parameter is the device id text (or null); it is valid during this call only.
    const char* deviceId = reinterpret_cast<const char*>(first);
    event.set("first", deviceId != nullptr ? vclink::JsonValue(deviceId) : vclink::JsonValue());
  } else {
    event.set("first", static_cast<int64_t>(first));
  }
  event.set("value", hex(second));
  app->m_out.write(event);
  if (message == HostNotify::kConnectionEnded && second == kEngineFailedForGood) {
    // Set at once and not in a task: the notice can come while connect() is still running, and
    // autoConnect() reads the flag right after it. A posted change would come too late for that
    // check.
    app->m_connectGaveUp = true;
  }
  if (message == HostNotify::kShowWebcamView) {
    app->m_dispatcher.post([app] { app->showWebcamView(); });
  } else if (message == HostNotify::kConnectionState || message == HostNotify::kConnectionEnded) {
    // From any of the plug-in's threads: the line is drawn on the UI thread.
    const auto value = static_cast<uint32_t>(second);
    app->m_dispatcher.post([app, message, value] {
      if (message == HostNotify::kConnectionState) {
        app->m_status.connectionState(value);
      } else {
        app->m_status.connectionEnded(value);
      }
      app->updateStatus();
    });
  }
  return 0;
}

// Reads the chosen picture for each request. If it no longer loads, the error is logged and the
// drawn one is used.
std::unique_ptr<platform::HostImage> HostApp::placeholder() {
  if (!m_options.imagePath.empty()) {
    std::string error;
    if (std::unique_ptr<platform::HostImage> image = PlaceholderImage::fromPng(m_options.imagePath, &error)) {
      return image;
    }
    log(error);
  }
  return PlaceholderImage::drawn();
}

platform::HostImage* HostApp::loadHostImage(int32_t image, int32_t /*flag*/) {
  HostApp* app = g_app.load();
  if (app == nullptr || image != kPlaceholderImageNumber) {
    return nullptr;
  }
  // Ownership leaves the host with release(); the raw pointer is the plug-in's from here on.
  return app->placeholder().release();
}

void HostApp::logSink(void* /*context*/, int level, const char* tag, const char* message) {
  // The plug-in logs protocol texts whole; their SRTP keys must not reach a log.
  const std::string line = "log level=" + std::to_string(level) + " tag=" + (tag != nullptr ? tag : "") + " " +
                           vclink::SecretRedactor::redact(message != nullptr ? message : "");
  // Before a host is registered or after it is gone there is no limiter, so the redacted line goes
  // straight to standard error.
  if (HostApp* app = g_app.load()) {
    app->logRepeating(line);
  } else {
    std::fwrite((line + "\n").data(), 1, line.size() + 1, stderr);
  }
}

// Sends a protocol text from the plug-in to a phone and returns the link's result, 0 when it was
// taken, or -1 for unusable arguments. The context is the host that run() registered.
int HostApp::sendServiceMsg(void* context, const char* deviceId, unsigned char service, const char* text, int length) {
  auto* app = static_cast<HostApp*>(context);
  if (deviceId == nullptr || text == nullptr || length < 0) {
    return -1;
  }
  // The length is used as given, so the text needs no terminator. A negative one was turned away
  // above, as the cast would make it huge.
  const std::string_view data(text, static_cast<size_t>(length));
  const int result = app->m_linkServer->send(deviceId, service, data);
  vclink::JsonValue event = vclink::JsonValue::object()
                                .set("link", "message")
                                .set("direction", "out")
                                .set("deviceId", deviceId)
                                .set("cmd", commandOf(data));
  // The field appears only on failure, so an event without it means the link took the text.
  if (result != 0) {
    event.set("delivered", false);
  }
  app->m_out.write(event);
  return result;
}

bool HostApp::deviceName(void* context, const char* deviceId, char* name, size_t capacity) {
  auto* app = static_cast<HostApp*>(context);
  if (deviceId == nullptr || name == nullptr || capacity == 0) {
    return false;
  }
  std::lock_guard<std::mutex> guard(app->m_mutex);
  const auto it = app->m_devices.find(lowerCase(deviceId));
  if (it == app->m_devices.end()) {
    return false;
  }
  const std::string& known = it->second.deviceName;
  // Leaves room for the terminator: with a capacity of 8, "Kitchen phone" is cut to the 7 bytes
  // "Kitchen". A cut name still returns true.
  const size_t length = std::min(known.size(), capacity - 1);
  std::memcpy(name, known.data(), length);
  name[length] = '\0';
  return true;
}

// Gives the version the phone reported when it linked, or 1 for a null id or a device that has not
// linked in this run.
int HostApp::serviceVersion(void* context, const char* deviceId, unsigned char /*service*/) {
  auto* app = static_cast<HostApp*>(context);
  if (deviceId == nullptr) {
    return 1;
  }
  std::lock_guard<std::mutex> guard(app->m_mutex);
  const auto it = app->m_devices.find(lowerCase(deviceId));
  return it != app->m_devices.end() ? it->second.serviceVersion : 1;
}

// Answers 1 or 0. A null id matches nothing, not even another null.
int HostApp::sameDevice(void* /*context*/, const char* first, const char* second) {
  if (first == nullptr || second == nullptr) {
    return 0;
  }
  return LinkPeer::sameDevice(first, second) ? 1 : 0;
}

}  // namespace vcamhost
