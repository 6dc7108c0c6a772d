#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PhoneSession.h"
#include "SrtpStreamer.h"
#include "WebRtcStreamer.h"
#include "vcam-link/JsonValue.h"

// The simulated phone behind the host: the phone simulator's session and its real SRTP streamer (or, with
// the session's webrtc option, its WebRTC sender), run on a
// thread of their own (the session is single-threaded), fed with what the plug-in sends through the host
// and handing what the phone says to `deliver` on that thread. What the phone reports (commands received,
// streams started and stopped) is recorded with the time it happened.
// Threads: fromPlugin and the event look-ups from any thread; `deliver` runs on the phone's thread.
class PhoneRelay {
 public:
  using Deliver = std::function<void(const std::string& text)>;
  struct Event {
    vclink::JsonValue body;
    uint64_t atUs = 0;  // CLOCK_MONOTONIC microseconds, the clock of the frame stamps
  };

  // `webrtc`: the media side of a WebRTC phone in place of the simulator's own sender (not owned).
  PhoneRelay(vcamphone::PhoneSession::Options options, vcamphone::SrtpStreamer::Settings settings, Deliver deliver,
             vcamphone::PhoneWebRtcStream* webrtc = nullptr);
  // Ends the phone without a word and joins its thread.
  ~PhoneRelay();
  PhoneRelay(const PhoneRelay&) = delete;
  PhoneRelay& operator=(const PhoneRelay&) = delete;

  void fromPlugin(const std::string& text);

  std::vector<Event> events() const;
  // Blocks until `count` events satisfy `match`; false after the limit.
  bool waitForEvents(const std::function<bool(const vclink::JsonValue&)>& match, size_t count,
                     std::chrono::milliseconds limit) const;
  // Events of the phone's receiving a command, and of a stream that started (SRTP) or was offered (WebRTC)
  // for a reason: "start", "resume".
  static std::function<bool(const vclink::JsonValue&)> received(int cmd);
  static std::function<bool(const vclink::JsonValue&)> streamStarted(const std::string& why);

 private:
  void run();
  void record(const vclink::JsonValue& event);

  vcamphone::SrtpStreamer m_streamer;
  vcamphone::WebRtcStreamer m_webrtcStreamer;
  vcamphone::PhoneSession m_session;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::deque<std::string> m_inbox;
  bool m_stopping = false;
  std::vector<Event> m_events;
  std::thread m_thread;
};
