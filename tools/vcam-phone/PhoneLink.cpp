/*
 * Carries text lines over one TCP connection. read() moves the bytes waiting on the socket into
 * m_reader and takeLine() cuts lines out of it, so a caller repeats takeLine() until it returns
 * false after each read(), also after CLOSED, because bytes received before the end stay buffered.
 */
#include "PhoneLink.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "vcam-link/TcpSocket.h"

namespace vcamphone {

bool PhoneLink::connect(const std::string& address, uint16_t port, int retryMs, std::string* error) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(retryMs);
  for (;;) {
    m_fd = vclink::TcpSocket::connect(address, port, 2000, error);
    // The time is checked only after an attempt, so a retryMs of 0 still tries once.
    if (m_fd || std::chrono::steady_clock::now() >= deadline) {
      return m_fd.valid();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the host is not listening yet
  }
}

bool PhoneLink::sendLine(const std::string& line) {
  if (!m_fd) {
    return false;
  }
  // A host that reads nothing for this long is as good as gone.
  return vclink::TcpSocket::writeAll(m_fd.get(), line + "\n", 5000);
}

bool PhoneLink::sendService(const std::string& text) {
  return sendLine(vclink::LinkCodec::serviceLine(vclink::LinkCodec::kCameraService, text));
}

PhoneLink::ReadStatus PhoneLink::read() {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::recv(m_fd.get(), buffer, sizeof buffer, 0);
    if (got > 0) {
      m_reader.append(std::string_view(buffer, static_cast<size_t>(got)));
      continue;
    }
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return ReadStatus::OPEN;
    }
    // A recv() of 0 is the peer's orderly end; other errors count the same. m_fd stays open until
    // close().
    return ReadStatus::CLOSED;
  }
}

bool PhoneLink::takeLine(std::string* line) { return m_reader.next(line) == vclink::LineReader::Status::LINE; }

}  // namespace vcamphone
