#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ProtocolCameraStatusData.h"
#include "VideoSrcServerStatus.h"
#include "platform/sys/Clock.h"
#include "platform/sys/StopSignal.h"
#include "protocol/ProtocolCmd.h"

// The plug-in's side of one conversation with the video-source server of one phone: identity, status,
// the reports to the owner, command sending through the host, the 60 s time-out and the 10 s heartbeat.
//
// Threads: any operation may be called from any thread. One mutex guards the status, the thread controls
// and the stream texts; it is never held while a callback runs or a thread is joined. The time-out and
// heartbeat threads belong to the session: stopping one only cancels it (it may be the caller's own
// thread), and the destructor joins them all. So a session must never be destroyed on one of its own
// threads; the proxy hands retired sessions to a thread of their own for that.
//
// Once STOPPED is set (or the session is superseded) the session has ended: later status changes are
// ignored and nothing more is reported, so an owner hears of a stop exactly once.
class VideoSrcServerBase {
 public:
  using StatusCallback = std::function<void(VideoSrcServerStatus status, int code)>;
  // The status stays valid for the call; the session keeps owning it.
  using CameraStatusCallback = std::function<void(ProtocolCameraStatusData* status)>;
  using HostRequestCallback = std::function<void(uint64_t request, int64_t value)>;

  static constexpr std::chrono::milliseconds kTimeout{60000};
  static constexpr std::chrono::milliseconds kHeartbeatInterval{10000};
  // Rounds in a row without an answer that are tolerated; the next one stops the session.
  static constexpr int kMaxMissedHeartbeats = 3;
  static constexpr unsigned char kService = 3;

  VideoSrcServerBase(const char* serverDeviceId, const char* deviceName, StatusCallback statusCallback,
                     CameraStatusCallback cameraStatusCallback, HostRequestCallback hostRequestCallback,
                     platform::Clock& clock = platform::SteadyClock::instance());
  virtual ~VideoSrcServerBase();
  VideoSrcServerBase(const VideoSrcServerBase&) = delete;
  VideoSrcServerBase& operator=(const VideoSrcServerBase&) = delete;

  // Each returns what the host's send returns.
  static int sendProtocolCmd(const char* deviceId, const ProtocolCmd& command);
  static int sendProtocolCmd(const char* deviceId, ProtocolCmdCode code);
  // Sends a bodiless command to this session's phone unless the session is stopping, has ended or has
  // lost its link: nothing of ours follows our Stop or reaches a new link. False when it was not sent.
  bool sendUnlessStopping(ProtocolCmdCode code);
  static int sendProtocolErrorStatusCmd(const char* deviceId, int32_t code, int32_t cmd);

  // Records the status, adjusts the threads and reports (status, code) as the last thing it does.
  void setStatus(VideoSrcServerStatus status, int code);
  // Sends Stop to the phone and ends the session with the reason. Does nothing once a stop is under way.
  void requestStop(int reason);
  // Ends the session quietly because another session takes over its conversation: threads cancelled, no
  // Stop sent, nothing reported. False when the session had already ended or begun its stop (then it reports
  // that stop itself).
  bool supersede();
  // The host lost its link to the phone while the stream may still run: the session keeps its status but
  // sends nothing more (a new link of the phone must not carry this session's heartbeats or Stop), its
  // heartbeat ends, and the proxy lets a new connection replace it.
  void markLinkLost();
  bool isLinkLost() const { return m_linkLost.load(); }
  // Sets the status without adjusting threads or reporting (a session that continues another one).
  void setInitialStatus(VideoSrcServerStatus status);

  // Slot order of the protocol's session interface.
  virtual int onProtocolMsg(const char* deviceId, ProtocolCmd* command);
  virtual int reqSwitchCamera() = 0;
  virtual int reqSwitchFlash() = 0;
  virtual int reqSwitchMuteUnmute() = 0;
  virtual int reqSwitchSmartFreeze() = 0;
  virtual int reqStartSmartFreezeRecording() = 0;
  virtual int reqStopSmartFreezeRecording() = 0;
  virtual int reqChangeAngle(int32_t state) = 0;
  virtual int reqSwitchAngle() = 0;
  virtual int reqChangeZoom(int32_t state) = 0;
  virtual int reqChangeBlue(int32_t state) = 0;
  virtual int reqChangeSubjectTracking(int32_t state, int32_t sensitivity, int32_t size) = 0;
  virtual int reqPauseCamera() = 0;
  virtual int reqResumeCamera() = 0;
  virtual int sendWebRTCAnswer(const char* text) = 0;
  virtual int sendWebRTCICECandidate(const char* text) = 0;

  // Fixed at construction.
  const std::string& serverDeviceId() const { return m_serverDeviceId; }
  const std::string& deviceName() const { return m_deviceName; }

  VideoSrcServerStatus status() const { return m_status.load(); }
  bool hasEnded() const;
  int32_t udpPort() const { return m_udpPort.load(); }
  void setUdpPort(int32_t port) { m_udpPort.store(port); }
  // Takes a fresh stream port and holds it bound (on the local address of the link) until the stream's input
  // takes it over, so that nothing the phone sends to it is refused; a port held before is let go.
  void chooseStreamPort();
  int32_t heartbeat() const { return m_heartbeat.load(); }
  void setHeartbeat(int32_t heartbeat) { m_heartbeat.store(heartbeat); }
  int32_t lite() const { return m_lite.load(); }
  void setLite(int32_t lite) { m_lite.store(lite); }
  bool isOpenedByUser() const { return m_openedByUser.load(); }
  void setOpenedByUser(bool openedByUser) { m_openedByUser.store(openedByUser); }

  void setAddresses(const char* remoteAddress, const char* localAddress);
  std::string remoteAddress() const;
  std::string localAddress() const;

  // The stream as the phone last announced it. Copies, so they stay valid whatever the session does next.
  std::string streamLocation() const;
  std::string streamPrefix() const;
  bool isWebRTC() const;
  std::string webRTCOffer() const;
  // The phone's latest camera status, or null before the first one.
  std::shared_ptr<const ProtocolCameraStatusData> cameraStatuses() const;

 protected:
  void startTimeoutThread();
  void stopTimeoutThread();
  void startHeartbeatThread();
  void stopHeartbeatThread();
  // The phone answered a heartbeat: the current round counts as answered.
  void markHeartbeatAlive();

  // A new SRTP or URL stream; sdpFile is the SDP file that our own locator wrote for it (empty for a URL).
  // The session deletes that file when it is replaced or when the session goes, and no other file.
  void setStream(const std::string& location, const std::string& prefix, const std::string& sdpFile);
  void setWebRTCStream(const std::string& offer);
  // Replaces the camera status and reports it.
  void updateCameraStatuses(const ProtocolCameraStatusData& status);
  void reportHostRequest(uint64_t request, int64_t value);
  // A command of this session to its phone; nothing once the link to the phone is lost.
  int sendOwn(const ProtocolCmd& command);
  int sendOwn(ProtocolCmdCode code);

  // Cancels and joins every thread of the session. Derived destructors call it first, so that no thread
  // runs while the object is being torn down.
  void joinThreads();

 private:
  // One started thread; `stop` cancels it, `alive` is the heartbeat's answered flag.
  struct ThreadControl {
    // When the status that started the thread was set: a thread that the system runs late keeps its deadline.
    platform::Clock::time_point startedAt;
    platform::StopSignal stop;
    std::atomic<bool> alive{true};
    std::atomic<bool> finished{false};
    std::thread thread;
  };

  void runTimeout(ThreadControl* control);
  void runHeartbeat(ThreadControl* control);
  void onTimeoutArrived(ThreadControl* control);
  void onHeartbeatTimeoutArrived(ThreadControl* control);
  // With m_mutex held: cancel a thread and keep it for joining; join those that have already finished.
  void retireThreadLocked(std::unique_ptr<ThreadControl>& slot);
  void reapFinishedLocked();
  void applyThreadsLocked(VideoSrcServerStatus status);
  void startTimeoutLocked();
  void stopTimeoutLocked();
  void startHeartbeatLocked();
  void stopHeartbeatLocked();
  bool startThreadLocked(std::unique_ptr<ThreadControl>& slot, void (VideoSrcServerBase::*run)(ThreadControl*));

  const std::string m_serverDeviceId;
  const std::string m_deviceName;
  const StatusCallback m_statusCallback;
  const CameraStatusCallback m_cameraStatusCallback;
  const HostRequestCallback m_hostRequestCallback;
  platform::Clock& m_clock;

  std::atomic<VideoSrcServerStatus> m_status{VIDEO_SRC_SER_STATUS_NONE};
  std::atomic<int32_t> m_udpPort{-1};
  std::atomic<int32_t> m_heartbeat{0};
  std::atomic<int32_t> m_lite{0};
  std::atomic<bool> m_openedByUser{false};
  std::atomic<bool> m_linkLost{false};

  mutable std::mutex m_mutex;
  bool m_ended = false;
  bool m_stopRequested = false;
  std::string m_remoteAddress;
  std::string m_localAddress;
  std::string m_streamLocation;
  std::string m_streamPrefix;
  std::string m_sdpFile;
  bool m_isWebRTC = false;
  std::string m_webRTCOffer;
  std::shared_ptr<ProtocolCameraStatusData> m_cameraStatuses;
  std::unique_ptr<ThreadControl> m_pTimeoutThread;
  std::unique_ptr<ThreadControl> m_pHeartbeatThread;
  std::vector<std::unique_ptr<ThreadControl>> m_stoppedThreads;
};
