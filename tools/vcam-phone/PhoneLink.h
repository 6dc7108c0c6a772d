#pragma once
#include <cstdint>
#include <string>

#include "vcam-link/LineReader.h"
#include "vcam-link/LinkCodec.h"
#include "vcam-link/UniqueFd.h"

namespace vcamphone {

// The phone's end of the link to the host: one TCP connection, lines in and out. Used by one thread.
class PhoneLink {
 public:
  PhoneLink() : m_reader(vclink::LinkCodec::kMaxLineBytes) {}

  // Connects, retrying until the time is up (the host may still be starting); false with *error set.
  bool connect(const std::string& address, uint16_t port, int retryMs, std::string* error);
  int fd() const { return m_fd.get(); }
  bool connected() const { return m_fd.valid(); }
  void close() { m_fd.reset(); }

  // Sends one line (the '\n' is added); false when the link is gone or stuck.
  bool sendLine(const std::string& line);
  bool sendService(const std::string& text);

  enum class ReadStatus { OPEN, CLOSED };
  // Reads what is there into the line buffer; takeLine() then hands out complete lines.
  ReadStatus read();
  bool takeLine(std::string* line);

 private:
  vclink::UniqueFd m_fd;
  vclink::LineReader m_reader;
};

}  // namespace vcamphone
