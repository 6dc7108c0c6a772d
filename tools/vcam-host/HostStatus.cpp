/*
 * Reduces link events and plug-in notifications to a link state, a stream state and an end reason,
 * from which text() builds the status line afresh at each call. The event methods only overwrite
 * these fields, so the latest event wins. There is no lock, so events and text() have to stay on
 * one thread.
 */
#include "HostStatus.h"

#include "host/HostMessages.h"

namespace vcamhost {

namespace {
constexpr const char* kSeparator = " \u00B7 ";
// The plug-in's end reasons that a user can act on; the others are shown by number.
constexpr uint32_t kReasonEngineFailed = 768;
constexpr uint32_t kReasonStreamEnded = 774;

std::string reasonText(uint32_t reason) {
  switch (reason) {
    case kReasonEngineFailed:
      return "the virtual camera could not be opened";
    case kReasonStreamEnded:
      return "the stream ended";
    default:
      return "reason " + std::to_string(reason);
  }
}
}  // namespace

void HostStatus::listening(const std::string& address, uint16_t port) {
  m_listening = address + ":" + std::to_string(port);
}

// A new link starts clean: the stream state and end reason of the previous phone's session must
// not show beside the new name.
void HostStatus::phoneLinked(const std::string& deviceName) {
  m_phoneName = deviceName;
  m_link = Link::Linked;
  m_stream = Stream::None;
  m_endReason = 0;
}

// The name and stream state stay, so the line can read "link lost" beside "streaming" until a
// notification changes the stream.
void HostStatus::phoneUnlinked() { m_link = Link::Lost; }

void HostStatus::connectionState(uint32_t state) {
  // The kOpenedByUser bit is masked off so that a state matches with or without it; an unlisted
  // state changes nothing.
  switch (state & ~HostNotify::kOpenedByUser) {
    case HostNotify::kStateConnecting:
      m_stream = Stream::Connecting;
      m_endReason = 0;
      break;
    case HostNotify::kStateStreaming:
      m_stream = Stream::Streaming;
      break;
    case HostNotify::kStateDisconnected:
      // The end reason is kept here: connectionEnded(774) followed by a disconnected state still
      // reads "stopped: the stream ended".
      m_stream = Stream::Stopped;
      break;
    default:
      break;
  }
}

void HostStatus::connectionEnded(uint32_t reason) {
  m_stream = Stream::Stopped;
  m_endReason = reason;
}

std::string HostStatus::text() const {
  if (m_link == Link::None) {
    return m_listening.empty() ? "No phone linked"
                               : "No phone linked" + std::string(kSeparator) + "waiting for a phone on " + m_listening;
  }
  std::string text = m_phoneName.empty() ? "Unnamed phone" : m_phoneName;
  text += kSeparator;
  text += m_link == Link::Linked ? "linked" : "link lost";
  text += kSeparator;
  switch (m_stream) {
    case Stream::None:
      text += "not connected";
      break;
    case Stream::Connecting:
      text += "connecting\u2026";
      break;
    case Stream::Streaming:
      text += "streaming";
      break;
    case Stream::Stopped:
      text += m_endReason != 0 ? "stopped: " + reasonText(m_endReason) : "stopped";
      break;
  }
  return text;
}

}  // namespace vcamhost
