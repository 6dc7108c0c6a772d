#pragma once
#include <spa/utils/hook.h>

#include <cstdint>
#include <map>
#include <memory>

#include "PipeWireHandles.h"

namespace vcam {

// Suspends a node once the last link out of it is gone, so that its format and buffers go with that
// consumer, while a consumer that is linked but not yet started (a V4L2 program between mapping its
// buffers and starting) keeps them: the daemon's own suspend-on-idle cannot tell the two apart and tore
// such a consumer's buffers down under it.
// Threads: made, used and destroyed under the loop's lock; its callbacks run on the loop's thread.
class LastConsumerWatch {
 public:
  // Watches the links of `core`'s daemon; none when its registry cannot be had.
  static std::unique_ptr<LastConsumerWatch> create(pw_core* core);
  ~LastConsumerWatch();
  LastConsumerWatch(const LastConsumerWatch&) = delete;
  LastConsumerWatch& operator=(const LastConsumerWatch&) = delete;

  // The node to watch, once the daemon gave it an id (SPA_ID_INVALID: none).
  void watch(uint32_t nodeId);
  // Links that leave the watched node now.
  size_t links() const;

 private:
  LastConsumerWatch() = default;
  static void onGlobal(void* data, uint32_t id, uint32_t permissions, const char* type, uint32_t version,
                       const spa_dict* props);
  static void onGlobalRemove(void* data, uint32_t id);
  void suspend();

  RegistryHandle m_registry;
  spa_hook m_registryListener{};
  NodeProxyHandle m_node;
  uint32_t m_nodeId = SPA_ID_INVALID;
  // Every link of the daemon: its id and the node it leaves.
  std::map<uint32_t, uint32_t> m_linkOutputs;
};

}  // namespace vcam
