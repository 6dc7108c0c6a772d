#include "VideoSrcServerBase.h"

#include <system_error>

#include "host/PluginLog.h"
#include "hostcore/HostCore.h"
#include "media/HeldStreamPorts.h"
#include "protocol/ProtocolCmdText.h"
#include "protocol/ProtocolErrorStatusData.h"
#include "protocol/ProtocolRedaction.h"
#include "protocol/SdpFileFolder.h"

namespace {

constexpr const char* kTag = "VideoSrcServerBase";
constexpr size_t kMaxSendLength = 0x7FFFFFFE;

const char* textOrEmpty(const char* text) { return text != nullptr ? text : ""; }

bool isSettingUp(VideoSrcServerStatus status) {
  return status == VIDEO_SRC_SER_STATUS_HANDSHAKING || static_cast<int32_t>(status) == 2 ||
         status == VIDEO_SRC_SER_STATUS_CONNECTED || status == VIDEO_SRC_SER_STATUS_HANDSHAKE_FAILED;
}

int sendText(const char* deviceId, const std::string& text) {
  const size_t length = text.size() < kMaxSendLength ? text.size() : kMaxSendLength;
  return ServiceManager_SendServiceMsg(textOrEmpty(deviceId), VideoSrcServerBase::kService, text.c_str(),
                                       static_cast<int>(length));
}

}  // namespace

VideoSrcServerBase::VideoSrcServerBase(const char* serverDeviceId, const char* deviceName,
                                       StatusCallback statusCallback, CameraStatusCallback cameraStatusCallback,
                                       HostRequestCallback hostRequestCallback, platform::Clock& clock)
    : m_serverDeviceId(textOrEmpty(serverDeviceId)),
      m_deviceName(textOrEmpty(deviceName)),
      m_statusCallback(std::move(statusCallback)),
      m_cameraStatusCallback(std::move(cameraStatusCallback)),
      m_hostRequestCallback(std::move(hostRequestCallback)),
      m_clock(clock) {}

VideoSrcServerBase::~VideoSrcServerBase() {
  joinThreads();
  HeldStreamPorts::release(m_udpPort.load(), this);
  // Only the file our own locator wrote; a location that came from the phone's text is never a path to delete.
  if (!m_sdpFile.empty() && !SdpFileFolder::remove(m_sdpFile)) {
    VC_LOG(3, kTag, "failed to delete sdp file %s", m_sdpFile.c_str());
  }
}

int VideoSrcServerBase::sendProtocolCmd(const char* deviceId, const ProtocolCmd& command) {
  const std::string text = buildProtocolCmdText(command);
  VC_LOG(2, kTag, "sendProtocolCmd: %s cmdString=%s", textOrEmpty(deviceId), redactProtocolText(text.c_str()).c_str());
  return sendText(deviceId, text);
}

int VideoSrcServerBase::sendProtocolCmd(const char* deviceId, ProtocolCmdCode code) {
  VC_LOG(2, kTag, "sendProtocolCmd: %s cmd=%d", textOrEmpty(deviceId), static_cast<int>(code));
  return sendText(deviceId, buildProtocolCmdText(ProtocolCmd(code)));
}

bool VideoSrcServerBase::sendUnlessStopping(ProtocolCmdCode code) {
  // Held across the send, so that a stop cannot come between the look and the send.
  std::lock_guard<std::mutex> guard(m_mutex);
  // A lost link's phone may be back on a new link already: what we send would reach its new session.
  if (m_ended || m_stopRequested || m_linkLost.load()) {
    return false;
  }
  sendProtocolCmd(m_serverDeviceId.c_str(), code);
  return true;
}

int VideoSrcServerBase::sendProtocolErrorStatusCmd(const char* deviceId, int32_t code, int32_t cmd) {
  VC_LOG(2, kTag, "sendProtocolErrorStatusCmd: %s cmd=%d code=%d", textOrEmpty(deviceId), cmd, code);
  const ProtocolCmd command(ProtocolCmdCode::ErrorStatus, std::make_unique<ProtocolErrorStatusData>(code, cmd));
  return sendText(deviceId, buildProtocolCmdText(command));
}

void VideoSrcServerBase::setStatus(VideoSrcServerStatus status, int code) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_ended) {
      VC_LOG(3, kTag, "setStatus %d ignored: the session has ended", static_cast<int>(status));
      return;
    }
    m_status.store(status);
    if (status == VIDEO_SRC_SER_STATUS_STOPPED) {
      m_ended = true;
    }
    applyThreadsLocked(status);
  }
  // Last: the owner may let the session go inside the report.
  if (m_statusCallback) {
    m_statusCallback(status, code);
  }
}

void VideoSrcServerBase::requestStop(int reason) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Stops race in from the time-out, the heartbeat, the host and the phone; the first one speaks.
    if (m_ended || m_stopRequested) {
      return;
    }
    m_stopRequested = true;
  }
  sendOwn(ProtocolCmdCode::Stop);
  setStatus(VIDEO_SRC_SER_STATUS_STOPPED, reason);
}

void VideoSrcServerBase::markLinkLost() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_linkLost.store(true);
  stopHeartbeatLocked();
}

int VideoSrcServerBase::sendOwn(const ProtocolCmd& command) {
  if (m_linkLost.load()) {
    VC_LOG(2, kTag, "sendProtocolCmd: %s cmd=%d dropped: the link to the phone is lost", m_serverDeviceId.c_str(),
           static_cast<int>(command.cmd()));
    return -1;
  }
  return sendProtocolCmd(m_serverDeviceId.c_str(), command);
}

int VideoSrcServerBase::sendOwn(ProtocolCmdCode code) {
  if (m_linkLost.load()) {
    VC_LOG(2, kTag, "sendProtocolCmd: %s cmd=%d dropped: the link to the phone is lost", m_serverDeviceId.c_str(),
           static_cast<int>(code));
    return -1;
  }
  return sendProtocolCmd(m_serverDeviceId.c_str(), code);
}

bool VideoSrcServerBase::supersede() {
  std::lock_guard<std::mutex> guard(m_mutex);
  // A stop under way has already sent Stop to the phone: it wins, and its report follows.
  if (m_ended || m_stopRequested) {
    return false;
  }
  m_ended = true;
  retireThreadLocked(m_pHeartbeatThread);
  retireThreadLocked(m_pTimeoutThread);
  return true;
}

void VideoSrcServerBase::setInitialStatus(VideoSrcServerStatus status) { m_status.store(status); }

bool VideoSrcServerBase::hasEnded() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_ended;
}

int VideoSrcServerBase::onProtocolMsg(const char* /*deviceId*/, ProtocolCmd* command) {
  if (command == nullptr) {
    return 0;
  }
  VC_LOG(2, kTag, "onProtocolMsg new cmd: %d", static_cast<int>(command->cmd()));
  if (command->cmd() != ProtocolCmdCode::ErrorStatus) {
    return 0;
  }
  const auto* error = command->dataAs<ProtocolErrorStatusData>();
  if (error == nullptr || !isSettingUp(status())) {
    return 0;
  }
  VC_LOG(4, kTag, "requestStop reason received phone error code: %d, cmd: %d", error->m_code, error->m_cmd);
  requestStop(error->m_code);
  return 0;
}

void VideoSrcServerBase::setAddresses(const char* remoteAddress, const char* localAddress) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_remoteAddress = textOrEmpty(remoteAddress);
  m_localAddress = textOrEmpty(localAddress);
}

std::string VideoSrcServerBase::remoteAddress() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_remoteAddress;
}

std::string VideoSrcServerBase::localAddress() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_localAddress;
}

std::string VideoSrcServerBase::streamLocation() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_streamLocation;
}

std::string VideoSrcServerBase::streamPrefix() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_streamPrefix;
}

bool VideoSrcServerBase::isWebRTC() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_isWebRTC;
}

std::string VideoSrcServerBase::webRTCOffer() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_webRTCOffer;
}

std::shared_ptr<const ProtocolCameraStatusData> VideoSrcServerBase::cameraStatuses() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_cameraStatuses;
}

void VideoSrcServerBase::setStream(const std::string& location, const std::string& prefix, const std::string& sdpFile) {
  std::string replaced;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_sdpFile != sdpFile) {
      replaced = m_sdpFile;
    }
    m_streamLocation = location;
    m_streamPrefix = prefix;
    m_sdpFile = sdpFile;
    m_isWebRTC = false;
    m_webRTCOffer.clear();
  }
  // A new announcement comes only after the previous stream has ended, so its file is no longer read.
  if (!replaced.empty()) {
    SdpFileFolder::remove(replaced);
  }
}

void VideoSrcServerBase::chooseStreamPort() {
  HeldStreamPorts::release(m_udpPort.exchange(HeldStreamPorts::reserve(localAddress(), this)), this);
}

void VideoSrcServerBase::setWebRTCStream(const std::string& offer) {
  // The WebRTC transport binds the session's port itself.
  HeldStreamPorts::release(m_udpPort.load(), this);
  std::string replaced;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    replaced.swap(m_sdpFile);
    m_streamLocation.clear();
    m_streamPrefix.clear();
    m_isWebRTC = true;
    m_webRTCOffer = offer;
  }
  if (!replaced.empty()) {
    SdpFileFolder::remove(replaced);
  }
}

void VideoSrcServerBase::updateCameraStatuses(const ProtocolCameraStatusData& status) {
  auto copy = std::make_shared<ProtocolCameraStatusData>(status);
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_cameraStatuses = copy;
  }
  // The local reference keeps the copy alive for the call even if a newer status replaces it meanwhile.
  if (m_cameraStatusCallback) {
    m_cameraStatusCallback(copy.get());
  }
}

void VideoSrcServerBase::reportHostRequest(uint64_t request, int64_t value) {
  if (m_hostRequestCallback) {
    m_hostRequestCallback(request, value);
  }
}

void VideoSrcServerBase::startTimeoutThread() {
  std::lock_guard<std::mutex> guard(m_mutex);
  startTimeoutLocked();
}

void VideoSrcServerBase::stopTimeoutThread() {
  std::lock_guard<std::mutex> guard(m_mutex);
  stopTimeoutLocked();
}

void VideoSrcServerBase::startHeartbeatThread() {
  std::lock_guard<std::mutex> guard(m_mutex);
  startHeartbeatLocked();
}

void VideoSrcServerBase::stopHeartbeatThread() {
  std::lock_guard<std::mutex> guard(m_mutex);
  stopHeartbeatLocked();
}

void VideoSrcServerBase::markHeartbeatAlive() {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_pHeartbeatThread) {
    m_pHeartbeatThread->alive.store(true);
  }
}

void VideoSrcServerBase::startTimeoutLocked() {
  // A running time-out keeps its first deadline.
  if (!m_pTimeoutThread && !m_ended) {
    VC_LOG(3, kTag, "startTimeoutThread");
    startThreadLocked(m_pTimeoutThread, &VideoSrcServerBase::runTimeout);
  }
}

void VideoSrcServerBase::stopTimeoutLocked() {
  if (m_pTimeoutThread) {
    VC_LOG(3, kTag, "stopTimeoutThread");
    retireThreadLocked(m_pTimeoutThread);
  }
}

void VideoSrcServerBase::startHeartbeatLocked() {
  if (!m_pHeartbeatThread && !m_ended) {
    VC_LOG(3, kTag, "startHeartbeatThread");
    startThreadLocked(m_pHeartbeatThread, &VideoSrcServerBase::runHeartbeat);
  }
}

void VideoSrcServerBase::stopHeartbeatLocked() {
  if (m_pHeartbeatThread) {
    VC_LOG(3, kTag, "stopHeartbeatThread");
    retireThreadLocked(m_pHeartbeatThread);
  }
}

void VideoSrcServerBase::applyThreadsLocked(VideoSrcServerStatus status) {
  switch (static_cast<int32_t>(status)) {
    case VIDEO_SRC_SER_STATUS_HANDSHAKING:
    case 2:
    case VIDEO_SRC_SER_STATUS_RESUMING:
      startTimeoutLocked();
      break;
    case VIDEO_SRC_SER_STATUS_CONNECTED:
      if (m_heartbeat.load() >= 1) {
        startHeartbeatLocked();
      }
      startTimeoutLocked();
      break;
    case VIDEO_SRC_SER_STATUS_HANDSHAKE_FAILED:
    case VIDEO_SRC_SER_STATUS_STREAM_STARTING:
      stopTimeoutLocked();
      break;
    case VIDEO_SRC_SER_STATUS_STOPPED:
      stopHeartbeatLocked();
      stopTimeoutLocked();
      break;
    default:
      break;
  }
}

bool VideoSrcServerBase::startThreadLocked(std::unique_ptr<ThreadControl>& slot,
                                           void (VideoSrcServerBase::*run)(ThreadControl*)) {
  reapFinishedLocked();
  auto control = std::make_unique<ThreadControl>();
  control->startedAt = m_clock.now();
  try {
    control->thread = std::thread(run, this, control.get());
  } catch (const std::system_error& error) {
    VC_LOG(3, kTag, "failed to start a session thread: %s", error.what());
    return false;
  }
  slot = std::move(control);
  return true;
}

void VideoSrcServerBase::retireThreadLocked(std::unique_ptr<ThreadControl>& slot) {
  if (!slot) {
    return;
  }
  // No wait here: the caller may be that very thread. The destructor joins it.
  slot->stop.stop();
  m_stoppedThreads.push_back(std::move(slot));
}

void VideoSrcServerBase::reapFinishedLocked() {
  // Pause and resume cycles start a time-out each; join those that are done so they do not pile up.
  // A finished thread takes no lock any more, so joining it here cannot block.
  for (auto it = m_stoppedThreads.begin(); it != m_stoppedThreads.end();) {
    if ((*it)->finished.load()) {
      (*it)->thread.join();
      it = m_stoppedThreads.erase(it);
    } else {
      ++it;
    }
  }
}

void VideoSrcServerBase::joinThreads() {
  for (;;) {
    std::vector<std::unique_ptr<ThreadControl>> controls;
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      // Ended: a thread still in its stop may finish its report, but nothing starts a new thread.
      m_ended = true;
      retireThreadLocked(m_pHeartbeatThread);
      retireThreadLocked(m_pTimeoutThread);
      controls.swap(m_stoppedThreads);
    }
    if (controls.empty()) {
      return;
    }
    // Joined without the lock: a thread may be on its way through the session to the owner.
    for (auto& control : controls) {
      if (control->thread.joinable()) {
        control->thread.join();
      }
    }
  }
}

void VideoSrcServerBase::runTimeout(ThreadControl* control) {
  // Cancelled before it ever ran (the stream came at once): no wait at all.
  if (!control->stop.isStopped() && m_clock.waitUntil(control->startedAt + kTimeout, control->stop) &&
      !control->stop.isStopped()) {
    onTimeoutArrived(control);
  }
  control->finished.store(true);
}

void VideoSrcServerBase::onTimeoutArrived(ThreadControl* control) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Stopped between the wake-up and here (the stream arrived at the last moment): not a time-out.
    if (m_pTimeoutThread.get() != control) {
      return;
    }
    retireThreadLocked(m_pTimeoutThread);
  }
  VC_LOG(3, kTag, "onTimeoutArrived");
  requestStop(VIDEO_SRC_SER_STOP_REASON_TIMEOUT);
}

void VideoSrcServerBase::runHeartbeat(ThreadControl* control) {
  int missed = 0;
  while (!control->stop.isStopped() && !m_linkLost.load()) {
    sendProtocolCmd(m_serverDeviceId.c_str(), ProtocolCmdCode::Heartbeat);
    // A round counts as answered when an answer came since the previous round.
    if (control->alive.exchange(false)) {
      missed = 0;
    } else if (++missed > kMaxMissedHeartbeats) {
      onHeartbeatTimeoutArrived(control);
      break;
    }
    if (!m_clock.waitFor(kHeartbeatInterval, control->stop)) {
      break;
    }
  }
  control->finished.store(true);
}

void VideoSrcServerBase::onHeartbeatTimeoutArrived(ThreadControl* control) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_pHeartbeatThread.get() != control) {
      return;
    }
    retireThreadLocked(m_pHeartbeatThread);
  }
  VC_LOG(3, kTag, "onHeartbeatTimeoutArrived");
  requestStop(VIDEO_SRC_SER_STOP_REASON_NONE);
}
