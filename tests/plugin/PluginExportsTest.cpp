/*
 * Exercises the plug-in at two levels: as a shared module driven through its exported functions,
 * and as the VCameraView class used directly. The export tests follow the order a host has to
 * keep: load, init, start with a parent window, unInit, then unload. The test process and the
 * module work on the same window system, so a handle made on one side can be checked on the other.
 * The callbacks handed to init report back through globals in this file.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "VCameraView.h"
#include "VirtualCameraPlugin.h"
#include "platform/sys/PrivateFiles.h"
#include "platform/window/WindowSystem.h"
#include "support/TestSupport.h"

namespace {

// The plug-in module as a host sees it: loaded with dlopen, reached only through its three exports.
class LoadedPlugin {
 public:
  LoadedPlugin() {
    // RTLD_NOW resolves the module's functions at load time, so an undefined one fails here and
    // not in the middle of a later call. RTLD_LOCAL keeps its symbols out of the global scope, so
    // they are reached only through this handle.
    m_library = dlopen(VC_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (m_library != nullptr) {
      // dlsym gives null for a missing export; loaded() turns that into a test failure before a
      // pointer is called.
      init = reinterpret_cast<InitPluginFn>(dlsym(m_library, "initPlugin"));
      start = reinterpret_cast<StartServiceFn>(dlsym(m_library, "startService"));
      unInit = reinterpret_cast<UnInitPluginFn>(dlsym(m_library, "unInitPlugin"));
    }
  }
  // The three function pointers lead into the module and must not be called after this, so tests
  // call unInit while the object is still alive.
  ~LoadedPlugin() {
    if (m_library != nullptr) {
      dlclose(m_library);
    }
  }
  // A copy would close the same handle a second time.
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  bool loaded() const { return m_library != nullptr && init && start && unInit; }
  // glibc takes a null handle as a search of the global scope, so callers assert loaded() first;
  // otherwise the answer would not be about the module.
  void* symbol(const char* name) const { return dlsym(m_library, name); }

  InitPluginFn init = nullptr;
  StartServiceFn start = nullptr;
  UnInitPluginFn unInit = nullptr;

 private:
  void* m_library = nullptr;
};

struct Notification {
  uintptr_t message, first, second;
};
// Guards g_notifications, so the callback may run on more than one thread at once.
std::mutex g_notificationsMutex;
std::vector<Notification> g_notifications;

intptr_t recordNotification(uintptr_t, uintptr_t message, uintptr_t first, uintptr_t second) {
  std::lock_guard<std::mutex> guard(g_notificationsMutex);
  g_notifications.push_back({message, first, second});
  return 0;
}

// Runs on across tests and loop passes without a reset, so a check has to compare it with a value
// read beforehand.
int g_imagesMade = 0;
platform::HostImage* makeImage(int32_t image, int32_t flag) {
  // Only this exact pair is answered and counted, so a rise in g_imagesMade also shows that the
  // plug-in passed the right arguments.
  if (image != 1193 || flag != 1) {
    return nullptr;
  }
  ++g_imagesMade;
  // 16 bytes for 2 x 2 pixels, that is 4 bytes a pixel.
  return new platform::MemoryHostImage(2, 2, std::vector<uint8_t>(16, 0x80));
}

}  // namespace

TEST(PluginExports, LoadInitStartUnloadWithAndWithoutCallbacks) {
  // The second pass loads and initialises again after a full unInit, so it also covers a restart
  // within one process.
  for (bool withCallbacks : {true, false}) {
    SCOPED_TRACE(withCallbacks ? "with callbacks" : "without callbacks");
    // Declared before the plug-in, so it is destroyed only after the module has been closed.
    LogCapture capture;
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.loaded()) << dlerror();

    char name[128];
    // Filled with a non-zero byte so that init has to clear the tail itself: "VirtualCamera" takes
    // bytes 0 to 12, and bytes 13 to 127 must then read 0.
    std::memset(name, 'x', sizeof name);
    // init takes the address of a pointer to the buffer, and an array has no such pointer, hence
    // the variable.
    char* namePointer = name;
    EXPECT_TRUE(plugin.init(withCallbacks ? reinterpret_cast<void*>(&recordNotification) : nullptr, nullptr,
                            withCallbacks ? reinterpret_cast<void*>(&makeImage) : nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, &namePointer));
    EXPECT_STREQ(name, "VirtualCamera");
    for (size_t i = std::strlen("VirtualCamera"); i < sizeof name; ++i) {
      ASSERT_EQ(name[i], 0) << "byte " << i;
    }

    platform::WindowSystem& windows = platform::windowSystem();
    platform::WindowHandle parent = windows.createWindow(nullptr, platform::Rect{0, 0, 1152, 648}, nullptr);
    const int imagesBefore = g_imagesMade;
    void* view = plugin.start(parent);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(windows.parent(view), parent);
    EXPECT_FALSE(windows.isVisible(view));
    platform::Rect rect;
    ASSERT_TRUE(windows.getWindowRect(view, &rect));
    EXPECT_EQ(rect, (platform::Rect{0, 0, 1152, 648}));
    // start asks for one image when the callback was given, and has to succeed without one when it
    // was not.
    EXPECT_EQ(g_imagesMade, imagesBefore + (withCallbacks ? 1 : 0));
    EXPECT_TRUE(capture.contains("VCamera Plugin success"));

    // A user message reaches the view through the window system.
    EXPECT_EQ(windows.sendMessage(view, 0x457, 0, 0), 0);

    plugin.unInit();
    // Checked while the parent still exists, so the view's end is the work of unInit and not a
    // result of destroying the parent.
    EXPECT_FALSE(windows.isWindow(view));
    windows.destroyWindow(parent);
  }
}

// SDP files (with their keys) that a killed host left are removed when the plug-in starts; other files stay.
TEST(PluginExports, StartRemovesTheSdpFilesAKilledHostLeft) {
  TempDir appData;
  // Set before the module is loaded, so the plug-in sees this APPDATA from its first call on.
  ScopedEnv env("APPDATA", appData.path().c_str());
  const std::string folder = appData.path() + "/Ombrix";
  ASSERT_TRUE(platform::makePrivateDirs(folder));
  ASSERT_TRUE(platform::writePrivateFile(folder + "/ombrix_5123456.sdp", "a=crypto:1 AES_CM_128_HMAC_SHA1_80"));
  ASSERT_TRUE(platform::writePrivateFile(folder + "/notes.txt", "keep"));
  LoadedPlugin plugin;
  ASSERT_TRUE(plugin.loaded()) << dlerror();
  ASSERT_TRUE(plugin.init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  platform::WindowSystem& windows = platform::windowSystem();
  platform::WindowHandle parent = windows.createWindow(nullptr, platform::Rect{0, 0, 640, 360}, nullptr);
  ASSERT_NE(plugin.start(parent), nullptr);
  // Looked at before unInit, so the removal must be complete by the time start returns.
  EXPECT_FALSE(platform::fileExists(folder + "/ombrix_5123456.sdp"));
  EXPECT_TRUE(platform::fileExists(folder + "/notes.txt"));
  plugin.unInit();
  windows.destroyWindow(parent);
}

TEST(PluginExports, NullArgumentsAndRepeatedInit) {
  LoadedPlugin plugin;
  ASSERT_TRUE(plugin.loaded());
  EXPECT_TRUE(plugin.init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  char* nullBuffer = nullptr;
  // A null pointer and a pointer to a null buffer are separate cases, as only the second can be
  // dereferenced once. This is also a second init with no unInit between.
  EXPECT_TRUE(plugin.init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &nullBuffer));
  EXPECT_EQ(plugin.start(nullptr), nullptr);
  // An unknown parent handle fails; the view object is released by unInitPlugin.
  EXPECT_EQ(plugin.start(reinterpret_cast<void*>(0xdead0)), nullptr);
  plugin.unInit();
  // A repeated unInit finds nothing left to release and must still return normally.
  plugin.unInit();
}

TEST(PluginExports, OnlyTheThreeExportsAreVisible) {
  LoadedPlugin plugin;
  ASSERT_TRUE(plugin.loaded());
  // The mangled form of VCameraView::computeScale(int, int); hostContext is looked up both as a
  // plain and as a mangled name.
  EXPECT_EQ(plugin.symbol("_ZN11VCameraView13computeScaleEii"), nullptr);
  EXPECT_EQ(plugin.symbol("hostContext"), nullptr);
  EXPECT_EQ(plugin.symbol("_Z11hostContextv"), nullptr);
}

TEST(PluginView, ScaleTakesTheSmallerRatio) {
  struct Case {
    int32_t width, height;
    double scale;
  };
  // The reference size is 576 x 324: 1152 / 576 and 648 / 324 both give 2. For 1280 x 400 the
  // ratios are about 2.22 and 1.23, and the smaller wins. It goes through float because the result
  // is compared exactly and 400.0 / 324.0 as a double would differ.
  const Case cases[] = {{1152, 648, 2.0},
                        {1152, 324, 1.0},
                        {576, 648, 1.0},
                        {576, 324, 1.0},
                        {1280, 400, static_cast<double>(static_cast<float>(400.0 / 324.0))}};
  for (const Case& c : cases) {
    EXPECT_EQ(VCameraView::computeScale(c.width, c.height), c.scale) << c.width << "x" << c.height;
  }
}

TEST(PluginView, RightToLeftLocaleSetsTheLayoutStyles) {
  struct Case {
    const char* locale;
    bool rtl;
  };
  const Case cases[] = {{"he_IL.UTF-8", true},  {"ar_EG", true}, {"fa", true}, {"ur_PK.UTF-8", true},
                        {"en_US.UTF-8", false}, {"C", false},    {"", false}};
  const uint32_t rtlStyles = platform::WS_EX_LAYOUTRTL | platform::WS_EX_RTLREADING | platform::WS_EX_RIGHT;
  platform::WindowSystem& windows = platform::windowSystem();
  for (const Case& c : cases) {
    ScopedEnv all("LC_ALL", c.locale);
    // Null for both, so that a locale set on the machine running the test cannot decide a case;
    // LC_ALL alone does.
    ScopedEnv messages("LC_MESSAGES", nullptr);
    ScopedEnv lang("LANG", nullptr);
    platform::WindowHandle parent = windows.createWindow(nullptr, platform::Rect{0, 0, 640, 360}, nullptr);
    VCameraView view;
    ASSERT_TRUE(view.create(parent));
    EXPECT_EQ(view.isRtl(), c.rtl) << c.locale;
    // Masked and compared as a whole: a view with only one or two of the three styles fails in
    // either direction.
    EXPECT_EQ(windows.getExStyle(view.window()) & rtlStyles, c.rtl ? rtlStyles : 0u) << c.locale;
    view.destroyWindow();
    windows.destroyWindow(parent);
  }
}
