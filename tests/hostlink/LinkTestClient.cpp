#include "LinkTestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "vcam-link/TcpSocket.h"

bool LinkTestClient::connect(uint16_t port) {
  std::string error;
  m_fd = vclink::TcpSocket::connect("127.0.0.1", port, 5000, &error);
  return m_fd.valid();
}

bool LinkTestClient::connectFrom(const char* sourceAddress, uint16_t port) {
  m_fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in source{};
  source.sin_family = AF_INET;
  ::inet_pton(AF_INET, sourceAddress, &source.sin_addr);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
  return m_fd.valid() && ::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&source), sizeof source) == 0 &&
         ::connect(m_fd.get(), reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
}

void LinkTestClient::shutdownWrite() { ::shutdown(m_fd.get(), SHUT_WR); }

bool LinkTestClient::send(const std::string& bytes) { return vclink::TcpSocket::writeAll(m_fd.get(), bytes, 10000); }

std::optional<std::string> LinkTestClient::readLine(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string line;
  for (;;) {
    if (m_reader.next(&line) == vclink::LineReader::Status::LINE) {
      return line;
    }
    if (m_ended) {
      return std::nullopt;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      return std::nullopt;
    }
    pollfd wait{m_fd.get(), POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(left)) <= 0) {
      continue;
    }
    char buffer[65536];
    const ssize_t got = ::recv(m_fd.get(), buffer, sizeof buffer, 0);
    if (got > 0) {
      m_reader.append(std::string_view(buffer, static_cast<size_t>(got)));
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      m_ended = true;
    }
  }
}

bool LinkTestClient::closedByPeer(int timeoutMs) {
  while (readLine(timeoutMs)) {
  }
  return m_ended;
}
