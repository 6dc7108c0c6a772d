#include "VirtualCameraPlugin.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

#include "LiveThreadCount.h"
#include "MfH264Dec.h"
#include "PluginHostContext.h"
#include "VCameraView.h"
#include "host/PluginLog.h"
#include "platform/sys/ThreadReaper.h"
#include "protocol/SdpFileFolder.h"

#define VC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A stopped stream's threads end within a poll of their socket; this only bounds a wedged one.
constexpr std::chrono::seconds kThreadEndLimit(10);
constexpr size_t kNameBufferSize = 128;
constexpr char kPluginName[] = "VirtualCamera";

std::unique_ptr<VCameraView> g_view;
// Stands in for the graphics library's start-up token: a fresh one per initPlugin.
uintptr_t g_graphicsToken = 0;
std::atomic<uintptr_t> g_nextGraphicsToken{1};

}  // namespace

uintptr_t pluginGraphicsToken() { return g_graphicsToken; }
VCameraView* pluginView() { return g_view.get(); }

VC_EXPORT bool initPlugin(void* sendHostMessage, void* hostValue2, void* loadHostImage, void* hostValue4,
                          void* hostValue5, void* hostValue6, void* hostValue7, void* /*ignored*/, char** nameBuffer) {
  try {
    if (nameBuffer != nullptr && *nameBuffer != nullptr) {
      std::memset(*nameBuffer, 0, kNameBufferSize);
      std::strncpy(*nameBuffer, kPluginName, kNameBufferSize - 1);
    }
    if (hostContext() == nullptr) {
      setHostContext(std::make_unique<PluginHostContext>(std::array<void*, 7>{
          sendHostMessage, hostValue2, loadHostImage, hostValue4, hostValue5, hostValue6, hostValue7}));
    }
    g_graphicsToken = g_nextGraphicsToken++;
    // A decoder record that this libavcodec would not take is found and logged now, not at the first
    // stream.
    MfH264Dec::codec();
  } catch (...) {
    // Nothing may cross the C boundary; a context that could not be made leaves the plug-in uninitialised.
  }
  return true;
}

VC_EXPORT void* startService(void* parentWindow) {
  try {
    if (parentWindow == nullptr) {
      return nullptr;
    }
    if (g_view) {
      // A second start replaces the first view; its window goes with it.
      g_view->destroyWindow();
      g_view.reset();
    }
    // A host killed while it streamed left its SDP files, with their keys, behind.
    if (const size_t removed = SdpFileFolder::removeLeftovers(); removed != 0) {
      VC_LOG(2, "Plugin", "removed %zu sdp files left by an earlier run", removed);
    }
    g_view = std::make_unique<VCameraView>();
    if (!g_view->create(parentWindow)) {
      return nullptr;
    }
    VC_LOG(2, "Plugin", "VCamera Plugin success");
    return g_view->window();
  } catch (...) {
    return nullptr;
  }
}

VC_EXPORT void unInitPlugin(void) {
  try {
    if (g_view) {
      g_view->destroyWindow();
      g_view.reset();
    }
    // The host unloads us after this returns: no thread of ours may still be running our code.
    if (LiveThreadCount::waitForNone(kThreadEndLimit)) {
      LiveThreadCount::reaper().joinAll();
    } else {
      // Joining now would hang the host on the wedged one.
      VC_LOG(4, "Plugin", "unInitPlugin: %d stream threads still running", LiveThreadCount::count());
    }
    setHostContext(nullptr);
    g_graphicsToken = 0;
  } catch (...) {
  }
}
