#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ProtocolCameraStatusData.h"
#include "VideoSrcServerProxy.h"
#include "platform/sys/FakeClock.h"
#include "support/FakeHost.h"
#include "support/TestSupport.h"

// A phone and a window around the session proxy, so that a test reads as a conversation: the phone's texts
// go in through the proxy as the host would deliver them, what the plug-in sends comes out through the host's
// transport, and what the proxy reports to its window is recorded. Time is a FakeClock; SDP files go to a
// private folder.
class ScriptedPhone {
 public:
  static constexpr const char* kPhone = "phone-A";
  static constexpr const char* kOtherPhone = "phone-B";
  static constexpr const char* kHeartbeat = R"({"ver":"1","cmd":13})";

  struct Report {
    VideoSrcServerStatus status;
    int code;
    bool operator==(const Report& other) const { return status == other.status && code == other.code; }
  };

  ScriptedPhone();
  ~ScriptedPhone();

  FakeHost& host() { return *m_pHost; }
  platform::FakeClock& clock() { return m_clock; }
  VideoSrcServerProxy& proxy() { return *m_pProxy; }
  const std::string& sdpFolder() const { return m_sdpFolder; }
  // The fake time at which the fixture was made; session deadlines count from it.
  platform::Clock::time_point start() const { return m_start; }

  void setEngineReady(bool ready) { m_engineReady = ready; }
  // Runs inside every report, on the reporting thread, after it is recorded (as the window's own handling
  // would). Set it before anything can report.
  void setOnReport(std::function<void(const Report&)> onReport) { m_onReport = std::move(onReport); }
  int engineChecks() const { return m_engineChecks; }

  int say(const std::string& text, const char* deviceId = kPhone);

  // What the plug-in sent since the last take, as "A <text>" / "B <text>", heartbeats left out (they come
  // from their own thread at their own pace).
  std::vector<std::string> takeSent();
  size_t heartbeatCount() const;
  // Blocks until `count` messages besides heartbeats have been sent since the last take (false on the
  // safety limit).
  bool waitForSent(size_t count);

  std::vector<Report> takeReports();
  bool waitForReports(size_t count);
  // Blocks until a report of this status is among those not yet taken (false on the safety limit).
  bool waitForStatus(VideoSrcServerStatus status);
  // The device id the window could read from the proxy's current session while each report was made.
  std::vector<std::string> reporterIds() const;

  std::vector<ProtocolCameraStatusData> cameraStatuses() const;
  std::vector<std::pair<uint64_t, int64_t>> hostRequests() const;

  // Destroys the proxy now (before the test's checks on what was left behind).
  void destroyProxy();

 private:
  std::vector<std::string> nonHeartbeats() const;

  TempDir m_appData;
  std::unique_ptr<ScopedEnv> m_pAppDataEnv;
  std::string m_sdpFolder;
  std::unique_ptr<FakeHost> m_pHost;
  platform::FakeClock m_clock;
  platform::Clock::time_point m_start;
  std::atomic<bool> m_engineReady{true};
  std::atomic<int> m_engineChecks{0};
  std::function<void(const Report&)> m_onReport;

  mutable std::mutex m_mutex;
  std::condition_variable m_reported;
  std::vector<Report> m_reports;
  std::vector<std::string> m_reporterIds;
  std::vector<ProtocolCameraStatusData> m_cameraStatuses;
  std::vector<std::pair<uint64_t, int64_t>> m_hostRequests;
  size_t m_taken = 0;  // non-heartbeat messages already taken

  std::unique_ptr<VideoSrcServerProxy> m_pProxy;
};

// One step of a conversation: an action, then exactly what the plug-in must send (heartbeats aside) and
// report during it. In expected texts "$PORT" is the version-1 session's UDP port and "$FMT" the
// handshake's media-format member (absent while no decoder has reported a mask); "$WEBRTC" is 1 where
// the media library can carry WebRTC video, else 0.
struct Step {
  enum Act {
    PHONE_SAYS,        // text from phone A
    OTHER_PHONE_SAYS,  // text from phone B
    USER_CONNECTS,     // requestConnect(phone A); text is the expected result, "0" or "-1"
    USER_DISCONNECTS,
    DECODER_RUNS,  // the window moves the session to 6
    DECODER_ENDS,  // the window moves the pausing session to 9
    PAUSE,
    RESUME,
    UNPAIR,         // text is the device id
    SERVICE_ERROR,  // text is the device id
    ADVANCE,        // text is the seconds of fake time to move
  };
  Act act;
  std::string text;
  std::vector<std::string> sends;
  std::vector<ScriptedPhone::Report> reports;
  // Seconds after the fixture's start at which a session thread must be parked before the step acts (so that
  // time moves, or the phone answers, only once the thread is where the step means it to be).
  int parkedAt = -1;
};

void play(ScriptedPhone& phone, const std::vector<Step>& steps);

// Wire texts used by many conversations.
namespace wire {
inline const std::string kOurHandshake =
    R"(A {"ver":"1","cmd":0,"data":{"minL":1,"maxL":1,"heartbeat":1,"isReply":0$FMT,"supportedWebRTC":$WEBRTC}})";
inline const std::string kOurAnswer =
    R"(A {"ver":"1","cmd":0,"data":{"minL":1,"maxL":1,"heartbeat":1,"port":$PORT,"isReply":1$FMT,"supportedWebRTC":$WEBRTC}})";
inline const std::string kStreamRequest = R"(A {"ver":"1","cmd":1,"data":{"port":$PORT}})";
inline const std::string kStop = R"(A {"ver":"1","cmd":2})";
inline const std::string kPhoneAnswer = R"({"ver":"1","cmd":0,"data":{"minL":1,"maxL":1,"heartbeat":1,"isReply":1}})";
inline const std::string kPhoneOpens = R"({"ver":"1","cmd":0,"data":{"minL":1,"maxL":1,"heartbeat":0,"isReply":0}})";
inline const std::string kTestKey = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk";
inline const std::string kSrtpAnnouncement =
    R"({"ver":"1","cmd":1,"data":{"prefix":"srtp://","url":"192.168.43.1","port":40000,"mediaFormat":1,"key":")" +
    kTestKey + R"("}})";
}  // namespace wire
