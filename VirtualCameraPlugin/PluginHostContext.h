#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "host/HostCallbacks.h"

// The seven values the host hands to initPlugin, in their order. Only two are used.
class PluginHostContext {
 public:
  explicit PluginHostContext(const std::array<void*, 7>& values) : m_values(values) {}

  SendHostMessageFn sendHostMessage() const { return reinterpret_cast<SendHostMessageFn>(m_values[0]); }
  LoadHostImageFn loadHostImage() const { return reinterpret_cast<LoadHostImageFn>(m_values[2]); }
  void* value(size_t position) const { return position < m_values.size() ? m_values[position] : nullptr; }

 private:
  std::array<void*, 7> m_values;
};

// The process-wide host context (null before initPlugin and after unInitPlugin).
PluginHostContext* hostContext();

// Sends a notification to the host when it gave a sendHostMessage callback; otherwise does nothing.
void notifyHost(uintptr_t message, uintptr_t first, uintptr_t second);
// Installs or clears the process-wide context (initPlugin and unInitPlugin).
void setHostContext(std::unique_ptr<PluginHostContext> context);

class VCameraView;
// The current graphics start-up token (0 when not initialised) and the one view; for tests and the exports.
uintptr_t pluginGraphicsToken();
VCameraView* pluginView();
