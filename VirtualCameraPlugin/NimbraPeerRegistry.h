#pragma once
#include <cstdint>
#include <mutex>
#include <unordered_map>

class NimbraWrapper;

// Maps the library's connection handles (peer ids) to their wrappers, so that the library's plain-function
// callbacks find the wrapper they are meant for. One per process.
// Lock rule: a callback holds the registry's lock for its whole run, so removing a peer waits for a running
// callback of it and no callback reaches it afterwards. The lock is taken before a frame queue's lock,
// never after it.
class NimbraPeerRegistry {
 public:
  static NimbraPeerRegistry& instance();

  // Replaces an entry with the same peer id.
  void enter(int64_t peerId, NimbraWrapper* wrapper);
  void remove(int64_t peerId);

  // Runs call(wrapper) under the lock when the peer is known and returns its result; -1 otherwise.
  template <typename Call>
  int32_t withPeer(int64_t peerId, Call&& call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_peers.find(peerId);
    if (found == m_peers.end()) {
      return -1;
    }
    return call(*found->second);
  }

 private:
  std::mutex m_mutex;
  std::unordered_map<int64_t, NimbraWrapper*> m_peers;
};
