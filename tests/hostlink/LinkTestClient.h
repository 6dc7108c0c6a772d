#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vcam-link/LineReader.h"
#include "vcam-link/UniqueFd.h"

// A phone's end of the link for tests: a real socket on 127.0.0.1, lines read with a generous bound.
class LinkTestClient {
 public:
  bool connect(uint16_t port);
  // From another loopback address than 127.0.0.1 (another host, as the link server sees it).
  bool connectFrom(const char* sourceAddress, uint16_t port);
  bool send(const std::string& bytes);
  bool sendLine(const std::string& line) { return send(line + "\n"); }
  // The next line within the bound; none on end of stream or time-out.
  std::optional<std::string> readLine(int timeoutMs = 10000);
  // True when the host closed the link (end of stream) within the bound, after any lines left.
  bool closedByPeer(int timeoutMs = 10000);
  void close() { m_fd.reset(); }
  // Ends our side only: the host may still answer.
  void shutdownWrite();

 private:
  vclink::UniqueFd m_fd;
  vclink::LineReader m_reader{size_t{4} << 20};
  bool m_ended = false;
};
