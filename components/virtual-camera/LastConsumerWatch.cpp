/*
 * Tracks the daemon's links through registry events and sends the watched node a Suspend command
 * when the last link leaving it is removed. Links are recorded whichever node they leave, so
 * links() is right at once when watch() names another node. The removal callback decides whether
 * to suspend, and suspend() binds the node only when it first needs it.
 */
#include "LastConsumerWatch.h"

#include <spa/node/command.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vcam {

std::unique_ptr<LastConsumerWatch> LastConsumerWatch::create(pw_core* core) {
  std::unique_ptr<LastConsumerWatch> watch(new LastConsumerWatch());
  watch->m_registry.reset(pw_core_get_registry(core, PW_VERSION_REGISTRY, 0));
  if (!watch->m_registry) {
    return nullptr;
  }
  static const pw_registry_events registryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = &LastConsumerWatch::onGlobal;
    events.global_remove = &LastConsumerWatch::onGlobalRemove;
    return events;
  }();
  pw_registry_add_listener(watch->m_registry.get(), &watch->m_registryListener, &registryEvents, watch.get());
  return watch;
}

LastConsumerWatch::~LastConsumerWatch() {
  // The proxies belong to the core's connection, so this must run before the core is disconnected.
  // The listener is unhooked before its registry goes.
  m_node.reset();
  if (m_registry) {
    spa_hook_remove(&m_registryListener);
    m_registry.reset();
  }
}

void LastConsumerWatch::watch(uint32_t nodeId) {
  if (nodeId == m_nodeId) {
    return;
  }
  // This proxy is bound to the old id; dropping it makes the next suspend() bind the new one.
  m_node.reset();
  m_nodeId = nodeId;
}

size_t LastConsumerWatch::links() const {
  return static_cast<size_t>(std::count_if(m_linkOutputs.begin(), m_linkOutputs.end(),
                                           [&](const auto& link) { return link.second == m_nodeId; }));
}

void LastConsumerWatch::onGlobal(void* data, uint32_t id, uint32_t /*permissions*/, const char* type,
                                 uint32_t /*version*/, const spa_dict* props) {
  auto* self = static_cast<LastConsumerWatch*>(data);
  if (props == nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Link) != 0) {
    return;
  }

  if (const char* output = spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE)) {
    self->m_linkOutputs[id] = static_cast<uint32_t>(std::strtoul(output, nullptr, 10));
  }
}

void LastConsumerWatch::onGlobalRemove(void* data, uint32_t id) {
  auto* self = static_cast<LastConsumerWatch*>(data);
  const auto link = self->m_linkOutputs.find(id);
  if (link == self->m_linkOutputs.end()) {
    return;
  }

  // Worked out before the erase, which invalidates the iterator. With two links out of the watched
  // node, removing the first leaves links() at 1, and only the second removal suspends.
  const bool ours = link->second == self->m_nodeId && self->m_nodeId != SPA_ID_INVALID;
  self->m_linkOutputs.erase(link);
  if (ours && self->links() == 0) {
    self->suspend();
  }
}

void LastConsumerWatch::suspend() {
  if (!m_node) {
    // Kept for later suspends until the watched id changes.
    m_node.reset(static_cast<pw_node*>(
        pw_registry_bind(m_registry.get(), m_nodeId, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0)));
    if (!m_node) {
      return;
    }
  }
  const spa_command command = SPA_NODE_COMMAND_INIT(SPA_NODE_COMMAND_Suspend);
  pw_node_send_command(m_node.get(), &command);
}

}  // namespace vcam
