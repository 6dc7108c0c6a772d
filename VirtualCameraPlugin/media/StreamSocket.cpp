/*
 * Opens and binds a UDP socket whose descriptor has one owner at a time. Moves hand it over and
 * leave -1 behind, which the destructor takes as nothing to close.
 */
#include "StreamSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

// A 1080p key frame is a few hundred kilobytes; the kernel caps the request at its own maximum.
constexpr int kReceiveBuffer = 4 * 1024 * 1024;

}  // namespace

StreamSocket StreamSocket::bind(in_addr address, uint16_t port, int* error) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error != nullptr) {
      *error = errno;
    }
    return StreamSocket();
  }
  // Owns fd from here on, so the return after a failed bind closes it, once errno has been copied
  // out.
  StreamSocket socket(fd);
  const int size = kReceiveBuffer;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr = address;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    if (error != nullptr) {
      *error = errno;
    }
    return StreamSocket();
  }
  return socket;
}

StreamSocket::~StreamSocket() {
  if (m_fd >= 0) {
    ::close(m_fd);
  }
}

StreamSocket::StreamSocket(StreamSocket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

StreamSocket& StreamSocket::operator=(StreamSocket&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}
