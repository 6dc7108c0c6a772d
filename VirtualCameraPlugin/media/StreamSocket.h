#pragma once
#include <netinet/in.h>

#include <cstdint>

// One bound UDP socket of the phone's stream; owns its descriptor. Move-only.
class StreamSocket {
 public:
  StreamSocket() = default;
  // A datagram socket bound to address:port (IPv4), with a receive buffer large enough for a burst such as a
  // key frame that arrives before anyone reads. Invalid on failure; *error (if given) is then errno.
  static StreamSocket bind(in_addr address, uint16_t port, int* error = nullptr);
  ~StreamSocket();
  StreamSocket(StreamSocket&& other) noexcept;
  StreamSocket& operator=(StreamSocket&& other) noexcept;
  StreamSocket(const StreamSocket&) = delete;
  StreamSocket& operator=(const StreamSocket&) = delete;

  bool valid() const { return m_fd >= 0; }
  int fd() const { return m_fd; }

 private:
  explicit StreamSocket(int fd) : m_fd(fd) {}
  int m_fd = -1;
};
