#include "VideoSrcServerProxy.h"

#include <chrono>
#include <condition_variable>
#include <cstring>

#include "IpCameraVideoDecoder.h"
#include "NimbraLibrary.h"
#include "host/PluginLog.h"
#include "hostcore/HostCore.h"
#include "protocol/ProtocolCmdText.h"
#include "protocol/ProtocolHandshakingData.h"
#include "protocol/ProtocolRedaction.h"

namespace {

constexpr const char* kUnknownDeviceName = "Unknown device";
// How long a new connection waits for another thread's stop report; a report that takes longer (its
// window handler stuck) must not keep the phone out for good.
constexpr auto kStopReportWait = std::chrono::seconds(2);

// Stop reports running on this thread: a connection made from inside one must not wait for itself.
thread_local int t_stopReportDepth = 0;

bool isEmpty(const char* text) { return text == nullptr || *text == '\0'; }

bool isSettingUp(VideoSrcServerStatus status) {
  const auto value = static_cast<int32_t>(status);
  return value >= VIDEO_SRC_SER_STATUS_HANDSHAKING && value <= VIDEO_SRC_SER_STATUS_HANDSHAKE_FAILED;
}

// Our handshake: opening a connection (isReply 0, no port) or answering the phone's (isReply 1 with the port).
ProtocolCmd makeHandshake(int32_t isReply, int32_t port) {
  const auto version = VideoSrcServerHandshaking::kProtocolVersion;
  const auto mask = static_cast<int32_t>(IpCameraVideoDecoder::supportedMediaFormat());
  // A phone told that we take WebRTC may choose it: only where the media library can carry video.
  const int32_t webrtc = NimbraLibrary::mediaSupported() ? 1 : 0;
  return ProtocolCmd(ProtocolCmdCode::Handshaking,
                     std::make_unique<ProtocolHandshakingData>(version, version, 1, isReply, port, mask, webrtc));
}

}  // namespace

// Lets the sessions' reports into the proxy only while it lives. The destructor shuts it and waits for the
// reports already inside, so no report reaches a destroyed proxy even from a session someone still holds.
class VideoSrcServerProxy::ReportGate {
 public:
  explicit ReportGate(VideoSrcServerProxy* proxy) : m_pProxy(proxy) {}

  template <typename Call>
  void enter(Call&& call) {
    VideoSrcServerProxy* proxy = nullptr;
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      if (m_pProxy == nullptr) {
        return;
      }
      proxy = m_pProxy;
      ++m_inside;
    }
    call(*proxy);
    std::lock_guard<std::mutex> guard(m_mutex);
    if (--m_inside == 0) {
      m_left.notify_all();
    }
  }

  void shut() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_pProxy = nullptr;
    m_left.wait(lock, [&] { return m_inside == 0; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_left;
  VideoSrcServerProxy* m_pProxy;
  int m_inside = 0;
};

VideoSrcServerProxy::VideoSrcServerProxy(StatusCallback statusCallback, CameraStatusCallback cameraStatusCallback,
                                         HostRequestCallback hostRequestCallback, EngineCheck engineCheck,
                                         platform::Clock& clock)
    : m_statusCallback(std::move(statusCallback)),
      m_cameraStatusCallback(std::move(cameraStatusCallback)),
      m_hostRequestCallback(std::move(hostRequestCallback)),
      m_engineCheck(std::move(engineCheck)),
      m_clock(clock),
      m_pReaper(VideoSrcServerReaper::create()),
      m_pGate(std::make_shared<ReportGate>(this)) {}

VideoSrcServerProxy::~VideoSrcServerProxy() {
  // From here on the window hears nothing: it is on its way out too.
  m_closing.store(true);
  // First the reports: a session thread inside one may hold a session (a re-entrant disconnect, a stop being
  // let go). Once they have left, no session thread holds a session, so the last reference to each is dropped
  // here or on the reaper's thread, never on one of the session's own threads (which cannot join itself).
  m_pGate->shut();
  {
    std::shared_ptr<VideoSrcServerV1> videoSrcServer;
    std::shared_ptr<VideoSrcServerHandshaking> handshaking;
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      videoSrcServer = std::move(m_pVideoSrcServer);
      handshaking = std::move(m_pVideoSrcServerHandshaking);
    }
  }
  // Destroys the sessions, joining their threads; their reports no longer reach the proxy.
  m_pReaper->close();
}

int VideoSrcServerProxy::requestConnect(const char* deviceId, const char* deviceName) {
  if (isEmpty(deviceId)) {
    VC_LOG(3, kTag, "requestConnect invalid parameter.");
    return -1;
  }
  clearTheWay();
  if (currentSession()) {
    VC_LOG(2, kTag, "requestConnect already have a device.");
    return -1;
  }
  if (!isEngineReady(deviceId)) {
    VC_LOG(3, kTag, "requestConnect IpCameraEngine is not ready");
    return -1;
  }
  std::shared_ptr<VideoSrcServerHandshaking> session;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Checked again: the engine check ran without the lock.
    if (!m_pVideoSrcServer && !m_pVideoSrcServerHandshaking) {
      const uint64_t serial = m_nextSerial++;
      session = m_pReaper->adopt(
          std::make_unique<VideoSrcServerHandshaking>(deviceId, deviceName, statusCallbackFor(serial), m_clock));
      session->setOpenedByUser(true);
      m_pVideoSrcServerHandshaking = session;
      m_handshakingSerial = serial;
    }
  }
  if (!session) {
    VC_LOG(2, kTag, "requestConnect already have a device.");
    return -1;
  }
  VideoSrcServerBase::sendProtocolCmd(deviceId, makeHandshake(0, -1));
  session->setStatus(VIDEO_SRC_SER_STATUS_HANDSHAKING, 0);
  return 0;
}

void VideoSrcServerProxy::requestDisconnect(int reason) {
  VC_LOG(3, kTag, "requestDisconnect");
  if (auto videoSrcServer = this->videoSrcServer()) {
    VC_LOG(3, kTag, "requestDisconnect m_pVideoSrcServer");
    videoSrcServer->requestStop(reason);
  }
  if (auto handshaking = this->handshaking()) {
    VC_LOG(3, kTag, "requestDisconnect m_pVideoSrcServerHandshaking");
    handshaking->requestStop(0);
  }
}

int VideoSrcServerProxy::OnProtocolMsg(const char* deviceId, const char* remoteAddress, const char* localAddress,
                                       const char* text) {
  if (isEmpty(deviceId) || isEmpty(text)) {
    VC_LOG(2, kTag, "onProtocolMsg invalid parameter..");
    return 0;
  }
  // The stream announcement carries the SRTP key: no log line shows its value.
  const std::string loggedText = redactProtocolText(text);
  VC_LOG(2, kTag, "OnProtocolMsg id=%s, data=%s", deviceId, loggedText.c_str());
  std::unique_ptr<ProtocolCmd> command = parseProtocolCmd(text);
  if (!command) {
    VC_LOG(3, kTag, "onProtocolMsg invaild msg: %s.", loggedText.c_str());
    return 0;
  }
  return routeProtocolMsg(deviceId, remoteAddress, localAddress, *command, loggedText);
}

int VideoSrcServerProxy::routeProtocolMsg(const char* deviceId, const char* remoteAddress, const char* localAddress,
                                          ProtocolCmd& command, const std::string& loggedText) {
  const auto cmd = static_cast<int32_t>(command.cmd());
  const auto refuse = [&](int32_t code) { VideoSrcServerBase::sendProtocolErrorStatusCmd(deviceId, code, cmd); };
  if (command.cmd() == ProtocolCmdCode::Handshaking) {
    clearTheWay();
  } else {
    removeStoppedSessions();
  }
  std::shared_ptr<VideoSrcServerV1> videoSrcServer;
  std::shared_ptr<VideoSrcServerHandshaking> waiting;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    videoSrcServer = m_pVideoSrcServer;
    waiting = m_pVideoSrcServerHandshaking;
  }

  if (videoSrcServer) {
    if (isSameDevice(deviceId, videoSrcServer->serverDeviceId().c_str())) {
      return videoSrcServer->onProtocolMsg(deviceId, &command);
    }
    VC_LOG(3, kTag, "onProtocolMsg a connected device exist: %s", deviceId);
    refuse(PROTOCOL_ERROR_DEVICE_REFUSED);
    return 0;
  }
  if (waiting && !isSameDevice(deviceId, waiting->serverDeviceId().c_str())) {
    VC_LOG(3, kTag, "onProtocolMsg wrong device: %s", deviceId);
    refuse(PROTOCOL_ERROR_DEVICE_REFUSED);
    return 0;
  }

  if (command.cmd() != ProtocolCmdCode::Handshaking) {
    if (waiting && command.cmd() == ProtocolCmdCode::ErrorStatus) {
      VC_LOG(3, kTag, "onProtocolMsg Handshaking error cmd: %d. shoude start with Handshaking", cmd);
      waiting->onProtocolMsg(deviceId, &command);
    } else {
      VC_LOG(3, kTag, "onProtocolMsg invaild cmd: %d. shoude start with Handshaking", cmd);
      refuse(PROTOCOL_ERROR_WRONG_STATE);
    }
    return 0;
  }

  const ProtocolHandshakingData absent;
  const ProtocolHandshakingData* handshake = command.dataAs<ProtocolHandshakingData>();
  if (handshake == nullptr) {
    handshake = &absent;
  }
  if (!VideoSrcServerHandshaking::isVersionAcceptable(handshake->m_minL, handshake->m_maxL)) {
    VC_LOG(3, kTag, "onProtocolMsg NOT match version: %s", loggedText.c_str());
    VideoSrcServerBase::sendProtocolErrorStatusCmd(deviceId, PROTOCOL_ERROR_VERSION_UNSUPPORTED,
                                                   static_cast<int32_t>(ProtocolCmdCode::Handshaking));
    if (waiting) {
      failHandshake(waiting);
    }
    return 0;
  }
  const int32_t isReply = handshake->m_isReply;
  if (waiting && (isReply == 1 || isReply == -1)) {
    continueHandshake(deviceId, remoteAddress, localAddress, command, *handshake, waiting, loggedText);
    return 0;
  }
  if (isReply == 0 || isReply == -1) {
    answerPhoneHandshake(deviceId, remoteAddress, localAddress, *handshake, waiting);
    return 0;
  }
  VC_LOG(2, kTag, "OnProtocolMsg ignore invalid Handshaking id=%s, data=%s", deviceId, loggedText.c_str());
  return 0;
}

void VideoSrcServerProxy::clearTheWay() {
  if (t_stopReportDepth == 0) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_stopsDone.wait_for(lock, kStopReportWait, [&] { return m_stopsInProgress == 0; })) {
      VC_LOG(3, kTag, "a stop report is still running; the new connection goes ahead");
    }
  }
  removeStoppedSessions();
  const std::shared_ptr<VideoSrcServerBase> session = currentSession();
  if (session && session->isLinkLost()) {
    VC_LOG(2, kTag, "the link to %s was lost: its session ends for the new connection",
           session->serverDeviceId().c_str());
    // Reported on this thread, so the window hears this end before the new connection's start.
    session->setStatus(VIDEO_SRC_SER_STATUS_STOPPED, VIDEO_SRC_SER_STOP_REASON_LOCAL_FAILURE);
  }
}

void VideoSrcServerProxy::removeStoppedSessions() {
  std::shared_ptr<VideoSrcServerV1> videoSrcServer;
  std::shared_ptr<VideoSrcServerHandshaking> handshaking;
  std::lock_guard<std::mutex> guard(m_mutex);
  // A stopped session's report may still run (it holds its own reference); it no longer holds the place.
  if (m_pVideoSrcServer && m_pVideoSrcServer->hasEnded()) {
    videoSrcServer = std::move(m_pVideoSrcServer);
  }
  if (m_pVideoSrcServerHandshaking && m_pVideoSrcServerHandshaking->hasEnded()) {
    handshaking = std::move(m_pVideoSrcServerHandshaking);
  }
}

void VideoSrcServerProxy::failHandshake(const std::shared_ptr<VideoSrcServerHandshaking>& waiting) {
  VC_LOG(4, kTag, "onProtocolMsg NOT match version from second handshaking: %s", waiting->serverDeviceId().c_str());
  // Status 4 tells the window of the failed connection; then the session ends without a further report.
  waiting->setStatus(VIDEO_SRC_SER_STATUS_HANDSHAKE_FAILED, 0);
  waiting->supersede();
  std::shared_ptr<VideoSrcServerHandshaking> released;
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_pVideoSrcServerHandshaking == waiting) {
    released = std::move(m_pVideoSrcServerHandshaking);
  }
}

void VideoSrcServerProxy::continueHandshake(const char* deviceId, const char* remoteAddress, const char* localAddress,
                                            ProtocolCmd& command, const ProtocolHandshakingData& handshake,
                                            const std::shared_ptr<VideoSrcServerHandshaking>& waiting,
                                            const std::string& loggedText) {
  std::shared_ptr<VideoSrcServerV1> created;
  std::shared_ptr<VideoSrcServerHandshaking> released;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // supersede() decides against a time-out or a stop firing at this moment: either the handshake session
    // has already ended (and reported it) and the answer comes too late, or it ends here without a word and
    // the version-1 session takes over.
    if (m_pVideoSrcServerHandshaking == waiting && !m_pVideoSrcServer && waiting->supersede()) {
      const uint64_t serial = m_nextSerial++;
      created = makeVideoSrcServer(serial, deviceId, waiting->deviceName().c_str(), waiting->status());
      created->setOpenedByUser(waiting->isOpenedByUser());
      created->setAddresses(remoteAddress, localAddress);
      created->setHeartbeat(handshake.m_heartbeat);
      created->setLite(handshake.m_lite);
      m_pVideoSrcServer = created;
      m_videoSrcServerSerial = serial;
      released = std::move(m_pVideoSrcServerHandshaking);
    }
  }
  if (!created) {
    VC_LOG(2, kTag, "OnProtocolMsg ignore invalid Handshaking id=%s, data=%s", deviceId, loggedText.c_str());
    return;
  }
  // Enters status 3 and asks for the stream.
  created->onProtocolMsg(deviceId, &command);
}

void VideoSrcServerProxy::answerPhoneHandshake(const char* deviceId, const char* remoteAddress,
                                               const char* localAddress, const ProtocolHandshakingData& handshake,
                                               const std::shared_ptr<VideoSrcServerHandshaking>& waiting) {
  const auto handshakingCmd = static_cast<int32_t>(ProtocolCmdCode::Handshaking);
  if (!isEngineReady(deviceId)) {
    VC_LOG(3, kTag, "onProtocolMsg HANDSHAKING IpCameraEngine is not ready");
    VideoSrcServerBase::sendProtocolErrorStatusCmd(deviceId, PROTOCOL_ERROR_DEVICE_REFUSED, handshakingCmd);
    return;
  }
  std::string deviceName;
  if (const char* name = Discovery_GetDeviceName(deviceId)) {
    deviceName = name;
  } else {
    VC_LOG(3, kTag, "onProtocolMsg get DeviceName failed, id: %s", deviceId);
    deviceName = kUnknownDeviceName;
  }

  std::shared_ptr<VideoSrcServerV1> created;
  std::shared_ptr<VideoSrcServerHandshaking> replaced;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    const bool taken = m_pVideoSrcServer || (m_pVideoSrcServerHandshaking && m_pVideoSrcServerHandshaking != waiting);
    if (!taken) {
      const uint64_t serial = m_nextSerial++;
      created = makeVideoSrcServer(serial, deviceId, deviceName.c_str(), VIDEO_SRC_SER_STATUS_NONE);
      created->setAddresses(remoteAddress, localAddress);
      created->setHeartbeat(handshake.m_heartbeat);
      created->setLite(handshake.m_lite);
      // Our own handshake to this phone is still waiting: the phone's replaces it. Left alone, its time-out
      // would later report a stop for the connection that the new session carries.
      if (waiting && m_pVideoSrcServerHandshaking == waiting && waiting->supersede()) {
        created->setOpenedByUser(waiting->isOpenedByUser());
        replaced = std::move(m_pVideoSrcServerHandshaking);
      }
      m_pVideoSrcServer = created;
      m_videoSrcServerSerial = serial;
    }
  }
  if (!created) {
    VC_LOG(3, kTag, "onProtocolMsg a connected device exist: %s", deviceId);
    VideoSrcServerBase::sendProtocolErrorStatusCmd(deviceId, PROTOCOL_ERROR_DEVICE_REFUSED, handshakingCmd);
    return;
  }
  if (replaced) {
    VC_LOG(2, kTag, "onProtocolMsg the phone's handshake replaces the waiting one: %s", deviceId);
  }
  if (created->udpPort() < 1) {
    created->chooseStreamPort();
  }
  VideoSrcServerBase::sendProtocolCmd(deviceId, makeHandshake(1, created->udpPort()));
  created->setStatus(VIDEO_SRC_SER_STATUS_CONNECTED, 0);
}

void VideoSrcServerProxy::onDevicePairStateChanged(const char* deviceId, bool paired) {
  if (paired) {
    return;
  }
  const auto session = currentSession();
  if (!session) {
    return;
  }
  if (deviceId == nullptr) {
    VC_LOG(3, kTag, "onDevicePairStateChanged with null deviceId.");
    return;
  }
  if (session->serverDeviceId().empty()) {
    VC_LOG(3, kTag, "onDevicePairStateChanged with null pServer->serverDeviceId.");
    return;
  }
  if (isSameDevice(deviceId, session->serverDeviceId().c_str())) {
    VC_LOG(1, kTag, "onDevicePairStateChanged requestDisconnect because unpaired");
    requestDisconnect(0);
  }
}

void VideoSrcServerProxy::onServiceErrorMsg(const char* deviceId, int messageNumber) {
  const auto session = currentSession();
  if (!session) {
    return;
  }
  if (deviceId == nullptr) {
    VC_LOG(3, kTag, "onServiceErrorMsg with null deviceId.");
    return;
  }
  if (session->serverDeviceId().empty()) {
    VC_LOG(3, kTag, "onServiceErrorMsg with null pServer->serverDeviceId.");
    return;
  }
  if (!isSameDevice(deviceId, session->serverDeviceId().c_str())) {
    return;
  }
  const VideoSrcServerStatus status = session->status();
  VC_LOG(2, kTag, "onServiceErrorMsg deviceId=%s, msgId=%d, status=%d", deviceId, messageNumber,
         static_cast<int>(status));
  // While setting up the link to the phone is what failed, so no Stop is sent over it.
  if (isSettingUp(status)) {
    session->setStatus(VIDEO_SRC_SER_STATUS_STOPPED, VIDEO_SRC_SER_STOP_REASON_LOCAL_FAILURE);
  } else if (status != VIDEO_SRC_SER_STATUS_STOPPED) {
    // The stream may run on without the link, but nothing can be said to the phone any more: a new link of
    // the phone must not carry this session's messages, and a new connection replaces it.
    session->markLinkLost();
  }
}

void VideoSrcServerProxy::OnVideoSrcServerStatusChanged(uint64_t serial, VideoSrcServerStatus status, int code) {
  const bool stopped = status == VIDEO_SRC_SER_STATUS_STOPPED;
  if (stopped) {
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_stopsInProgress;
  }
  // First the window, which still finds the stopping session through the proxy.
  if (!m_closing.load() && m_statusCallback) {
    t_stopReportDepth += stopped ? 1 : 0;
    m_statusCallback(status, code);
    t_stopReportDepth -= stopped ? 1 : 0;
  }
  if (!stopped) {
    return;
  }
  VC_LOG(3, kTag, "OnVideoSrcServerStatusChanged stop VIDEO_SRC_SER_STATUS_STOPPED");
  // Let go here and destroyed on the reaper's thread: this may well be the stopped session's own thread.
  std::shared_ptr<VideoSrcServerBase> released;
  bool wasVideoSrcServer = false;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_pVideoSrcServer && m_videoSrcServerSerial == serial) {
      released = std::move(m_pVideoSrcServer);
      wasVideoSrcServer = true;
    } else if (m_pVideoSrcServerHandshaking && m_handshakingSerial == serial) {
      released = std::move(m_pVideoSrcServerHandshaking);
    }
  }
  if (released) {
    if (wasVideoSrcServer) {
      VC_LOG(3, kTag, "OnVideoSrcServerStatusChanged m_pVideoSrcServer");
    } else {
      VC_LOG(3, kTag, "OnVideoSrcServerStatusChanged stop m_pVideoSrcServerHandshaking");
    }
    released.reset();
  }
  std::lock_guard<std::mutex> guard(m_mutex);
  if (--m_stopsInProgress == 0) {
    m_stopsDone.notify_all();
  }
}

void VideoSrcServerProxy::OnCameraStatusChanged(ProtocolCameraStatusData* status) {
  if (!m_closing.load() && m_cameraStatusCallback) {
    m_cameraStatusCallback(status);
  }
}

void VideoSrcServerProxy::OnHostRequest(uint64_t request, int64_t value) {
  if (!m_closing.load() && m_hostRequestCallback) {
    m_hostRequestCallback(request, value);
  }
}

int VideoSrcServerProxy::reqPauseCamera() {
  const auto session = videoSrcServer();
  if (!session) {
    VC_LOG(1, kTag, "reqPauseCamera ignore m_pVideoSrcServer is null");
    return 0;
  }
  if (session->status() != VIDEO_SRC_SER_STATUS_STREAMING) {
    VC_LOG(1, kTag, "reqPauseCamera ignore serverStatus: %d", static_cast<int>(session->status()));
    return 0;
  }
  return session->reqPauseCamera();
}

int VideoSrcServerProxy::reqResumeCamera() {
  const auto session = videoSrcServer();
  if (!session) {
    VC_LOG(1, kTag, "reqResumeCamera ignore m_pVideoSrcServer is null");
    return 0;
  }
  if (session->status() != VIDEO_SRC_SER_STATUS_PAUSED) {
    VC_LOG(1, kTag, "reqResumeCamera ignore serverStatus: %d", static_cast<int>(session->status()));
    return 0;
  }
  return session->reqResumeCamera();
}

bool VideoSrcServerProxy::isSameDevice(const char* first, const char* second) {
  if (first == nullptr || second == nullptr) {
    return false;
  }
  if (std::strcmp(first, second) == 0) {
    return true;
  }
  if (Discovery_IsSameDeviceId(first, second) != 0) {
    VC_LOG(2, kTag, "is same device id=%s, data=%s", first, second);
    return true;
  }
  return false;
}

std::shared_ptr<VideoSrcServerV1> VideoSrcServerProxy::videoSrcServer() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_pVideoSrcServer;
}

std::shared_ptr<VideoSrcServerBase> VideoSrcServerProxy::currentSession() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_pVideoSrcServer) {
    return m_pVideoSrcServer;
  }
  return m_pVideoSrcServerHandshaking;
}

std::shared_ptr<VideoSrcServerHandshaking> VideoSrcServerProxy::handshaking() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_pVideoSrcServerHandshaking;
}

void VideoSrcServerProxy::waitForRetiredSessions() {
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_stopsDone.wait(lock, [&] { return m_stopsInProgress == 0; });
  }
  m_pReaper->waitIdle();
}

bool VideoSrcServerProxy::isEngineReady(const char* deviceId) const {
  return !m_engineCheck || m_engineCheck(deviceId);
}

std::shared_ptr<VideoSrcServerV1> VideoSrcServerProxy::makeVideoSrcServer(uint64_t serial, const char* deviceId,
                                                                          const char* deviceName,
                                                                          VideoSrcServerStatus initialStatus) {
  const std::shared_ptr<ReportGate> gate = m_pGate;
  auto session = VideoSrcServerHandshaking::createVideoSrcServer(
      VideoSrcServerHandshaking::kProtocolVersion, deviceId, deviceName, statusCallbackFor(serial),
      [gate](ProtocolCameraStatusData* status) {
        gate->enter([&](VideoSrcServerProxy& proxy) { proxy.OnCameraStatusChanged(status); });
      },
      [gate](uint64_t request, int64_t value) {
        gate->enter([&](VideoSrcServerProxy& proxy) { proxy.OnHostRequest(request, value); });
      },
      initialStatus, m_clock);
  return m_pReaper->adopt(std::move(session));
}

VideoSrcServerProxy::StatusCallback VideoSrcServerProxy::statusCallbackFor(uint64_t serial) {
  const std::shared_ptr<ReportGate> gate = m_pGate;
  return [gate, serial](VideoSrcServerStatus status, int code) {
    gate->enter([&](VideoSrcServerProxy& proxy) { proxy.OnVideoSrcServerStatusChanged(serial, status, code); });
  };
}
