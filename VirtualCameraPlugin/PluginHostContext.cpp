#include "PluginHostContext.h"

namespace {
// Written only by the exports on the host's UI thread; read from any thread while the plug-in serves.
std::unique_ptr<PluginHostContext> g_hostContext;
}  // namespace

PluginHostContext* hostContext() { return g_hostContext.get(); }

void setHostContext(std::unique_ptr<PluginHostContext> context) { g_hostContext = std::move(context); }

void notifyHost(uintptr_t message, uintptr_t first, uintptr_t second) {
  PluginHostContext* context = g_hostContext.get();
  if (context == nullptr || context->sendHostMessage() == nullptr) {
    return;
  }
  context->sendHostMessage()(0, message, first, second);
}
