/*
 * Wraps the IPv4 socket calls for both ends of a TCP connection: listen and accept on one side,
 * connect on the other, then writeAll to send. Since the sockets are non-blocking, connect and
 * writeAll wait with poll under the caller's time-out, while accept returns at once. Failures come
 * back as an invalid descriptor, an empty text, 0 or false, and listen and connect also describe
 * them in *error.
 */
#include "TcpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace vclink {

namespace {

// Takes only dotted IPv4 text; a host name such as "localhost" is not looked up and gives false.
bool toAddress(const std::string& text, uint16_t port, sockaddr_in* address) {
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  address->sin_port = htons(port);
  return ::inet_pton(AF_INET, text.c_str(), &address->sin_addr) == 1;
}

std::string addressText(const sockaddr_in& address) {
  char buffer[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, buffer, sizeof buffer);
  return buffer;
}

// Reads errno, so it must run before another call can change it.
std::string systemError(const char* what) { return std::string(what) + ": " + std::generic_category().message(errno); }

}  // namespace

UniqueFd TcpSocket::listen(const std::string& address, uint16_t port, std::string* error) {
  sockaddr_in bound{};
  if (!toAddress(address, port, &bound)) {
    *error = "not an IPv4 address: " + address;
    return UniqueFd();
  }
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) {
    *error = systemError("socket");
    return UniqueFd();
  }
  // Lets a restarted listener bind its port again while old connections still linger in TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
    *error = systemError(("bind " + address + ":" + std::to_string(port)).c_str());
    return UniqueFd();
  }
  if (::listen(fd.get(), SOMAXCONN) != 0) {
    *error = systemError("listen");
    return UniqueFd();
  }
  return fd;
}

UniqueFd TcpSocket::connect(const std::string& address, uint16_t port, int timeoutMs, std::string* error) {
  sockaddr_in peer{};
  if (!toAddress(address, port, &peer)) {
    *error = "not an IPv4 address: " + address;
    return UniqueFd();
  }
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) {
    *error = systemError("socket");
    return UniqueFd();
  }
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    // On a non-blocking socket EINPROGRESS means the attempt has started, not that it failed.
    if (errno != EINPROGRESS) {
      *error = systemError("connect");
      return UniqueFd();
    }
    // The socket turns writable when the attempt ends, whether it succeeded or not, so the outcome
    // has to be read from SO_ERROR afterwards.
    pollfd wait{fd.get(), POLLOUT, 0};
    int ready = 0;
    do {
      ready = ::poll(&wait, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
      *error = ready == 0 ? "connect: timed out" : systemError("poll");
      return UniqueFd();
    }
    int status = 0;
    socklen_t length = sizeof status;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &status, &length);
    if (status != 0) {
      // SO_ERROR hands back the failure as a value; putting it into errno lets systemError
      // describe it.
      errno = status;
      *error = systemError("connect");
      return UniqueFd();
    }
  }
  // Sends small writes at once instead of holding them back to be joined with later ones.
  const int on = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

UniqueFd TcpSocket::accept(int listenFd) {
  // On Linux an accepted socket does not inherit the listener's non-blocking flag, so both flags
  // are asked for again.
  UniqueFd fd(::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (fd) {
    const int on = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  return fd;
}

// Gives the port the kernel chose after listen was called with port 0; 0 as a result means
// failure.
uint16_t TcpSocket::localPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

std::string TcpSocket::localAddress(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::string();
  }
  return addressText(address);
}

std::string TcpSocket::peerAddress(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::string();
  }
  return addressText(address);
}

bool TcpSocket::isLoopback(const std::string& address) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
    return false;
  }
  return (ntohl(parsed.s_addr) >> 24) == 127;
}

// After false, part of the bytes may already have been sent, so repeating the whole text on the
// same connection would garble the stream.
bool TcpSocket::writeAll(int fd, std::string_view bytes, int timeoutMs) {
  // Fixed once, so partial writes do not extend the total wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t written = 0;
  while (written < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would by
    // default end the process.
    const ssize_t result = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
    if (result > 0) {
      written += static_cast<size_t>(result);
      continue;
    }
    if (result < 0 && errno == EINTR) {
      continue;
    }
    if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        return false;
      }
      // The result of poll is not needed: the next send shows whether there is room, and if not,
      // the deadline is checked again.
      pollfd wait{fd, POLLOUT, 0};
      ::poll(&wait, 1, static_cast<int>(left));
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace vclink
