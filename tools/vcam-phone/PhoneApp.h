#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "PhoneEvents.h"
#include "PhoneLink.h"
#include "PhoneOptions.h"
#include "PhoneSession.h"
#include "SrtpStreamer.h"
#include "WebRtcStreamer.h"
#include "vcam-link/UniqueFd.h"

namespace vcamphone {

// The phone simulator: links to the host, plays the phone's video-source server through the session,
// streams through the streamer, and applies the timed faults. run() is the main loop on the calling
// thread (the streamer has its own). Events go to standard output as JSON lines.
class PhoneApp {
 public:
  explicit PhoneApp(PhoneOptions options);
  // The exit status: 0 after a normal end; 1 when the source cannot be opened, the host cannot be
  // reached, refuses the phone or has no camera; 2 for a token that cannot be read.
  int run();

 private:
  using Clock = std::chrono::steady_clock;
  std::optional<std::string> resolveToken(std::string* error) const;
  void handleLine(const std::string& line);
  void runTimers(Clock::time_point now);
  bool due(const std::optional<double>& seconds, std::optional<Clock::time_point> since, bool* fired,
           Clock::time_point now) const;
  void report(const vclink::JsonValue& event) { m_out.write(event); }
  // One look while the phone sleeps (the sleep fault); false when a signal ends the phone.
  bool sleepOn();

  PhoneOptions m_options;
  PhoneEvents m_out;
  PhoneLink m_link;
  SrtpStreamer m_streamer;
  WebRtcStreamer m_webrtcStreamer;
  PhoneSession m_session;
  vclink::UniqueFd m_signalFd;
  bool m_done = false;
  bool m_refused = false;
  bool m_silent = false;
  std::string m_endReason;
  std::optional<Clock::time_point> m_linkedAt;
  std::optional<Clock::time_point> m_streamSince;
  bool m_dropStreamFired = false;
  bool m_silentFired = false;
  bool m_sleepFired = false;
  std::optional<Clock::time_point> m_asleepUntil;
  bool m_dropLinkFired = false;
};

}  // namespace vcamphone
