#include "NimbraPeerRegistry.h"

namespace {
// Made when the module loads, before any wrapper can exist.
NimbraPeerRegistry g_peerRegistry;
}  // namespace

NimbraPeerRegistry& NimbraPeerRegistry::instance() { return g_peerRegistry; }

void NimbraPeerRegistry::enter(int64_t peerId, NimbraWrapper* wrapper) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_peers[peerId] = wrapper;
}

void NimbraPeerRegistry::remove(int64_t peerId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_peers.erase(peerId);
}
