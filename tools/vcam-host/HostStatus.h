#pragma once
#include <cstdint>
#include <string>

namespace vcamhost {

// What the reference host's status line says: the phone, its link and the camera's stream, from the link
// events and the plug-in's notifications. The host's own line, outside the plug-in's window. UI thread.
class HostStatus {
 public:
  void listening(const std::string& address, uint16_t port);
  void phoneLinked(const std::string& deviceName);
  void phoneUnlinked();
  // The plug-in's connection state (notification 1042) and its end reason (1052).
  void connectionState(uint32_t state);
  void connectionEnded(uint32_t reason);

  std::string text() const;

 private:
  enum class Link { None, Linked, Lost };
  enum class Stream { None, Connecting, Streaming, Stopped };

  std::string m_listening;
  std::string m_phoneName;
  Link m_link = Link::None;
  Stream m_stream = Stream::None;
  uint32_t m_endReason = 0;
};

}  // namespace vcamhost
