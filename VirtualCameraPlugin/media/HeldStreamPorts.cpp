/*
 * Binds the sockets for a stream port and the port after it and parks them in one process-wide
 * table, keyed by the stream port. reserve fills the table; an entry leaves it through take, which
 * hands the sockets on, or through release, which drops them if the owner matches. The table is
 * touched only under its lock, while binding is done before the lock is taken.
 */
#include "HeldStreamPorts.h"

#include <arpa/inet.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "hostcore/HostCore.h"

namespace {

// Another program may take the host's free port before we bind it: ask again a few times.
constexpr int kAttempts = 8;

struct Registry {
  std::mutex lock;
  std::map<uint16_t, HeldStreamPorts::Sockets> held;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

in_addr bindAddress(const std::string& localAddress) {
  in_addr address{};
  if (::inet_pton(AF_INET, localAddress.c_str(), &address) != 1) {
    address.s_addr = htonl(INADDR_ANY);
  }
  return address;
}

StreamSocket bindOn(in_addr address, uint16_t port) {
  int error = 0;
  StreamSocket socket = StreamSocket::bind(address, port, &error);
  // Other errors, such as a port already in use, are left to reserve, which then asks the host for
  // another port.
  if (!socket.valid() && error == EADDRNOTAVAIL && address.s_addr != htonl(INADDR_ANY)) {
    // Not an address of this machine (the host's view of the link may be a translated one).
    socket = StreamSocket::bind(in_addr{htonl(INADDR_ANY)}, port);
  }
  return socket;
}

}  // namespace

uint16_t HeldStreamPorts::reserve(const std::string& localAddress, const void* owner) {
  const in_addr address = bindAddress(localAddress);
  uint16_t port = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    port = Utils_GetAvailableUdpPort();
    if (port == 0) {
      return 0;
    }
    Sockets sockets{bindOn(address, port), StreamSocket(), owner};
    if (!sockets.rtp.valid()) {
      continue;
    }
    // 65535 has no next port: port + 1 cut to 16 bits would be 0, which asks the system for a port
    // of its own choice.
    if (port < UINT16_MAX) {
      sockets.rtcp = bindOn(address, static_cast<uint16_t>(port + 1));
      if (!sockets.rtcp.valid()) {
        continue;
      }
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.held[port] = std::move(sockets);
    return port;
  }
  // Reached when all eight attempts failed to bind: the last number is returned with no entry made
  // for it.
  return port;
}

void HeldStreamPorts::release(int32_t port, const void* owner) {
  if (port < 1 || port > UINT16_MAX) {
    return;
  }
  // Declared outside the locked block, so that the sockets are destroyed only after the lock is
  // let go.
  Sockets released;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const auto found = r.held.find(static_cast<uint16_t>(port));
    if (found == r.held.end() || found->second.owner != owner) {
      return;
    }
    released = std::move(found->second);
    r.held.erase(found);
  }
}

std::optional<HeldStreamPorts::Sockets> HeldStreamPorts::take(uint16_t port) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  const auto found = r.held.find(port);
  if (found == r.held.end()) {
    return std::nullopt;
  }
  Sockets sockets = std::move(found->second);
  r.held.erase(found);
  return sockets;
}

bool HeldStreamPorts::isHeld(uint16_t port) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.held.count(port) != 0;
}
