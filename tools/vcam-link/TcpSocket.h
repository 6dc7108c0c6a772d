#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "UniqueFd.h"

namespace vclink {

// IPv4 TCP helpers. Every socket made here is non-blocking and closed on exec.
class TcpSocket {
 public:
  // Listens on the address and port (0 lets the kernel choose); invalid on failure with *error set.
  static UniqueFd listen(const std::string& address, uint16_t port, std::string* error);
  // Connects within the time-out; invalid on failure with *error set.
  static UniqueFd connect(const std::string& address, uint16_t port, int timeoutMs, std::string* error);
  // Accepts one pending connection (invalid when none is pending).
  static UniqueFd accept(int listenFd);

  static uint16_t localPort(int fd);
  static std::string localAddress(int fd);
  static std::string peerAddress(int fd);
  // Whether the text is an IPv4 address in 127.0.0.0/8.
  static bool isLoopback(const std::string& address);
  // Writes every byte, waiting at most timeoutMs in all; false on error or time-out.
  static bool writeAll(int fd, std::string_view bytes, int timeoutMs);
};

}  // namespace vclink
