#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "VideoSrcServerBase.h"
#include "VideoSrcServerHandshaking.h"
#include "VideoSrcServerReaper.h"
#include "VideoSrcServerV1.h"
#include "platform/sys/Clock.h"
#include "protocol/ProtocolHandshakingData.h"

// The one owner of the sessions with the phone and the window's single way to them. It opens and closes
// connections, routes every protocol message from the host to the right session or answers it itself,
// reacts to unpairing and to the host's service errors, and relays the sessions' reports to the window.
// One phone at a time: at most one handshake session and one version-1 session.
//
// Threads: entered on the host's thread, on the sessions' time-out and heartbeat threads (their status
// reports) and on the engine's threads. The mutex guards the two session fields only and is never held
// while a session, a callback or the host is called, so a callback may call straight back into the proxy
// and no thread ever waits for the mutex while another waits for it. A call into a session holds a
// shared reference, so a stop on another thread cannot destroy the session under the call. A session that
// has stopped is let go at once and destroyed on the reaper's thread: never on one of its own threads,
// never under a lock.
//
// The window's callbacks are called on whatever thread the report comes from. Once destruction has begun
// none of them is called, and when the destructor returns none runs any more.
class VideoSrcServerProxy {
 public:
  using StatusCallback = VideoSrcServerBase::StatusCallback;
  using CameraStatusCallback = VideoSrcServerBase::CameraStatusCallback;
  using HostRequestCallback = VideoSrcServerBase::HostRequestCallback;
  // Prepares the camera engine for a device; false when the device cannot be served now. An empty check
  // counts as ready.
  using EngineCheck = std::function<bool(const char* deviceId)>;

  VideoSrcServerProxy(StatusCallback statusCallback, CameraStatusCallback cameraStatusCallback,
                      HostRequestCallback hostRequestCallback, EngineCheck engineCheck,
                      platform::Clock& clock = platform::SteadyClock::instance());
  ~VideoSrcServerProxy();
  VideoSrcServerProxy(const VideoSrcServerProxy&) = delete;
  VideoSrcServerProxy& operator=(const VideoSrcServerProxy&) = delete;

  // The user's connect: 0 when the handshake went out, -1 when refused.
  int requestConnect(const char* deviceId, const char* deviceName);
  void requestDisconnect(int reason);
  // A protocol text from a phone; 0, or the version-1 session's result.
  int OnProtocolMsg(const char* deviceId, const char* remoteAddress, const char* localAddress, const char* text);
  void onDevicePairStateChanged(const char* deviceId, bool paired);
  void onServiceErrorMsg(const char* deviceId, int messageNumber);
  // The session's result, or 0 when the session is not in the status for it.
  int reqPauseCamera();
  int reqResumeCamera();

  static bool isSameDevice(const char* first, const char* second);

  // The version-1 session (stream locator, prefix, WebRTC offer, UDP port, device id, opened-by-user flag,
  // status, camera controls, WebRTC answer and candidates), or null. Hold the reference for the call only:
  // a stop lets the session go, and the last reference destroys it.
  std::shared_ptr<VideoSrcServerV1> videoSrcServer() const;
  // The version-1 session, else the handshake session, else null. The same rule.
  std::shared_ptr<VideoSrcServerBase> currentSession() const;

  // Blocks until every stop reported so far has let its session go and every session let go has been
  // destroyed (threads joined, SDP file gone). Not on a session's thread, nor inside one of the callbacks.
  void waitForRetiredSessions();

 private:
  static constexpr const char* kTag = "VideoSrcServerProxy";
  class ReportGate;

  // Each session reports with the serial that the proxy gave it, so a report lets go exactly that session.
  void OnVideoSrcServerStatusChanged(uint64_t serial, VideoSrcServerStatus status, int code);
  void OnCameraStatusChanged(ProtocolCameraStatusData* status);
  void OnHostRequest(uint64_t request, int64_t value);

  // Before a new connection: waits (bounded) for the stop reports still running on other threads, so the
  // window hears the old end before the new start; lets go the sessions that have stopped; and ends a
  // session whose link was lost, without a Stop, so that the new connection finds the way clear.
  void clearTheWay();
  void removeStoppedSessions();
  int routeProtocolMsg(const char* deviceId, const char* remoteAddress, const char* localAddress, ProtocolCmd& command,
                       const std::string& loggedText);
  void continueHandshake(const char* deviceId, const char* remoteAddress, const char* localAddress,
                         ProtocolCmd& command, const ProtocolHandshakingData& handshake,
                         const std::shared_ptr<VideoSrcServerHandshaking>& waiting, const std::string& loggedText);
  void answerPhoneHandshake(const char* deviceId, const char* remoteAddress, const char* localAddress,
                            const ProtocolHandshakingData& handshake,
                            const std::shared_ptr<VideoSrcServerHandshaking>& waiting);
  void failHandshake(const std::shared_ptr<VideoSrcServerHandshaking>& waiting);
  std::shared_ptr<VideoSrcServerV1> makeVideoSrcServer(uint64_t serial, const char* deviceId, const char* deviceName,
                                                       VideoSrcServerStatus initialStatus);
  StatusCallback statusCallbackFor(uint64_t serial);
  bool isEngineReady(const char* deviceId) const;
  std::shared_ptr<VideoSrcServerHandshaking> handshaking() const;

  const StatusCallback m_statusCallback;
  const CameraStatusCallback m_cameraStatusCallback;
  const HostRequestCallback m_hostRequestCallback;
  const EngineCheck m_engineCheck;
  platform::Clock& m_clock;
  const std::shared_ptr<VideoSrcServerReaper> m_pReaper;
  const std::shared_ptr<ReportGate> m_pGate;
  std::atomic<bool> m_closing{false};

  mutable std::mutex m_mutex;
  std::shared_ptr<VideoSrcServerV1> m_pVideoSrcServer;
  uint64_t m_videoSrcServerSerial = 0;
  std::shared_ptr<VideoSrcServerHandshaking> m_pVideoSrcServerHandshaking;
  uint64_t m_handshakingSerial = 0;
  uint64_t m_nextSerial = 1;
  int m_stopsInProgress = 0;  // stop reports between their start and the release of their session
  std::condition_variable m_stopsDone;
};
