// The reference host: loads the plug-in with dlopen, gives it the callback table and a containing
// window, and reports what the plug-in does. Host notifications go to standard output as JSON lines,
// log lines to standard error.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "VirtualCameraPlugin.h"
#include "hostcore/HostCore.h"
#include "platform/window/WindowSystem.h"

namespace {

void logSink(void* /*context*/, int level, const char* tag, const char* message) {
  std::fprintf(stderr, "log level=%d tag=%s %s\n", level, tag, message);
}

intptr_t sendHostMessage(uintptr_t /*target*/, uintptr_t message, uintptr_t first, uintptr_t second) {
  std::printf("{\"notify\":%lu,\"first\":\"0x%lx\",\"value\":\"0x%lx\"}\n", static_cast<unsigned long>(message),
              static_cast<unsigned long>(first), static_cast<unsigned long>(second));
  std::fflush(stdout);
  return 0;
}

struct Plugin {
  void* library = nullptr;
  InitPluginFn init = nullptr;
  StartServiceFn start = nullptr;
  UnInitPluginFn unInit = nullptr;
  ~Plugin() {
    if (library != nullptr) {
      dlclose(library);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string pluginPath = VC_PLUGIN_DEFAULT_PATH;
  bool withCallbacks = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--plugin") == 0 && i + 1 < argc) {
      pluginPath = argv[++i];
    } else if (std::strcmp(argv[i], "--no-callbacks") == 0) {
      withCallbacks = false;
    } else {
      std::fprintf(stderr, "usage: %s [--plugin PATH] [--no-callbacks]\n", argv[0]);
      return 2;
    }
  }

  HostCoreCallbacks callbacks{};
  callbacks.log = logSink;
  HostCore_Register(&callbacks);

  Plugin plugin;
  plugin.library = dlopen(pluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (plugin.library == nullptr) {
    std::fprintf(stderr, "cannot load the plug-in %s: %s\n", pluginPath.c_str(), dlerror());
    return 1;
  }
  plugin.init = reinterpret_cast<InitPluginFn>(dlsym(plugin.library, "initPlugin"));
  plugin.start = reinterpret_cast<StartServiceFn>(dlsym(plugin.library, "startService"));
  plugin.unInit = reinterpret_cast<UnInitPluginFn>(dlsym(plugin.library, "unInitPlugin"));
  if (plugin.init == nullptr || plugin.start == nullptr || plugin.unInit == nullptr) {
    std::fprintf(stderr, "the plug-in %s lacks an export\n", pluginPath.c_str());
    return 1;
  }

  char name[128];
  std::memset(name, 'x', sizeof name);
  char* namePointer = name;
  const bool initialised =
      plugin.init(withCallbacks ? reinterpret_cast<void*>(&sendHostMessage) : nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr, nullptr, &namePointer);
  std::printf("{\"event\":\"initPlugin\",\"result\":%s,\"name\":\"%s\"}\n", initialised ? "true" : "false", name);

  platform::WindowSystem& windows = platform::windowSystem();
  platform::WindowHandle parent = windows.createWindow(nullptr, platform::Rect{0, 0, 1152, 648}, nullptr);
  void* view = plugin.start(parent);
  std::printf("{\"event\":\"startService\",\"window\":%s}\n", view != nullptr ? "true" : "false");
  windows.pumpMessages();

  plugin.unInit();
  windows.destroyWindow(parent);
  std::printf("{\"event\":\"unInitPlugin\"}\n");
  std::fflush(stdout);
  return view != nullptr ? 0 : 1;
}
