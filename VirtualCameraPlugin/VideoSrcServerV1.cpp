/*
 * Runs one version-1 session with a phone: it turns the phone's commands into status changes and
 * stored stream data, and the window's camera requests into commands to the phone. A handshake
 * answer leads to CONNECTED and sends the phone our UDP port; the phone's StartRtsp then supplies
 * the WebRTC offer or stream locator and moves the session to STREAM_STARTING. Status, port,
 * stream data and the last camera statuses are kept through the base class, and the
 * ability-checked requests depend on a CameraStatus having arrived first. Pause and resume set
 * their status before sending, because the handling of the phone's reply depends on it.
 */
#include "VideoSrcServerV1.h"

#include <algorithm>
#include <optional>
#include <string>

#include "ProtocolRtspStartedData.h"
#include "host/PluginLog.h"
#include "hostcore/HostCore.h"
#include "protocol/ProtocolMutLoopData.h"
#include "protocol/ProtocolRequestChangeAngleData.h"
#include "protocol/ProtocolRequestChangeBlueData.h"
#include "protocol/ProtocolRequestChangeSubjectTrackingData.h"
#include "protocol/ProtocolRequestChangeZoomData.h"
#include "protocol/ProtocolSrtpPortData.h"
#include "protocol/ProtocolWebRTCData.h"

namespace {

constexpr const char* kTag = "VideoSrcServerV1";
// The host request that asks the host to show its webcam view.
constexpr uint64_t kHostRequestSwitchToWebcamTab = 1;

// Keeps a null text distinct from an empty one; building a std::string straight from a null
// pointer would be undefined behaviour.
std::optional<std::string> optionalText(const char* text) {
  return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

}  // namespace

VideoSrcServerV1::VideoSrcServerV1(const char* serverDeviceId, const char* deviceName, StatusCallback statusCallback,
                                   CameraStatusCallback cameraStatusCallback, HostRequestCallback hostRequestCallback,
                                   platform::Clock& clock)
    : VideoSrcServerBase(serverDeviceId, deviceName, std::move(statusCallback), std::move(cameraStatusCallback),
                         std::move(hostRequestCallback), clock) {}

// Joins the threads while the version-1 part of the object still exists. Left to the base
// destructor, a thread could still be using a session whose derived part is already gone.
VideoSrcServerV1::~VideoSrcServerV1() { joinThreads(); }

// Returns 0 in every case, including invalid parameters and unknown commands, so the result does
// not tell the caller whether the command had an effect.
int VideoSrcServerV1::onProtocolMsg(const char* deviceId, ProtocolCmd* command) {
  if (deviceId == nullptr || *deviceId == '\0' || command == nullptr) {
    VC_LOG(3, kTag, "onProtocolMsg invalid parameter..");
    return 0;
  }
  VC_LOG(2, kTag, "onProtocolMsg new cmd: %d", static_cast<int>(command->cmd()));
  switch (command->cmd()) {
    case ProtocolCmdCode::Handshaking:
      onHandshakeAnswer(deviceId);
      break;
    case ProtocolCmdCode::StartRtsp:
      onStreamAnnounced(deviceId, *command);
      break;
    // The report of STOPPED makes the owner let this session go while this call is still running,
    // so the caller must hold its own shared reference until the call returns.
    case ProtocolCmdCode::Stop:
      setStatus(VIDEO_SRC_SER_STATUS_STOPPED, VIDEO_SRC_SER_STOP_REASON_NONE);
      break;
    case ProtocolCmdCode::CameraDevices:
      break;
    case ProtocolCmdCode::CameraStatus:
      // A CameraStatus without a usable body leaves the previously stored statuses in force.
      if (const auto* status = command->dataAs<ProtocolCameraStatusData>()) {
        updateCameraStatuses(*status);
      }
      break;
    case ProtocolCmdCode::Heartbeat:
      markHeartbeatAlive();
      break;
    case ProtocolCmdCode::SwitchToWebcamTab:
      reportHostRequest(kHostRequestSwitchToWebcamTab, 0);
      break;
    case ProtocolCmdCode::ErrorStatus:
      // The qualified name is required: a plain call would enter this same method again without
      // end.
      VideoSrcServerBase::onProtocolMsg(deviceId, command);
      break;
    default:
      break;
  }
  return 0;
}

// Accepted only while our own handshake is waiting for its answer. A late or repeated answer gets
// an error back and changes neither the status nor the port.
void VideoSrcServerV1::onHandshakeAnswer(const char* /*deviceId*/) {
  if (status() != VIDEO_SRC_SER_STATUS_HANDSHAKING) {
    sendProtocolErrorStatusCmd(serverDeviceId().c_str(), PROTOCOL_ERROR_WRONG_STATE,
                               static_cast<int32_t>(ProtocolCmdCode::Handshaking));
    return;
  }
  setStatus(VIDEO_SRC_SER_STATUS_CONNECTED, 0);
  // The status report runs the owner's callbacks, which may stop the session before setStatus
  // returns. Without this check an ended session would still ask the phone for a stream.
  if (hasEnded()) {
    return;
  }
  // A port below 1 means none has been chosen yet; one that is already set is kept and announced.
  if (udpPort() < 1) {
    chooseStreamPort();
  }
  // StartRtsp travels both ways: here it carries our port to the phone, and the phone's own
  // StartRtsp comes back to onStreamAnnounced.
  send(ProtocolCmdCode::StartRtsp, std::make_unique<ProtocolSrtpPortData>(udpPort()));
}

// Takes the stream description after a handshake or a resume. A usable one ends in
// STREAM_STARTING, an unusable one stops the session with the local failure reason, and in any
// other status the phone gets an error while the session stays as it is.
void VideoSrcServerV1::onStreamAnnounced(const char* deviceId, ProtocolCmd& command) {
  const VideoSrcServerStatus was = status();
  if (was != VIDEO_SRC_SER_STATUS_CONNECTED && was != VIDEO_SRC_SER_STATUS_RESUMING) {
    sendProtocolErrorStatusCmd(deviceId, PROTOCOL_ERROR_WRONG_STATE, static_cast<int32_t>(ProtocolCmdCode::StartRtsp));
    return;
  }
  // Code 1 tells the window that the stream returns after a resume (no new notification to the host).
  const int code = was == VIDEO_SRC_SER_STATUS_RESUMING ? 1 : 0;
  auto* announcement = command.dataAs<ProtocolRtspStartedData>();
  if (announcement != nullptr && announcement->isWebRTC() == 1) {
    if (announcement->webRTCData().empty()) {
      VC_LOG(4, kTag, "start webrtc failed with invaild sdp");
      requestStop(VIDEO_SRC_SER_STOP_REASON_LOCAL_FAILURE);
      return;
    }
    // Stored before the status is reported, so that a callback reacting to STREAM_STARTING already
    // finds the offer in the session.
    setWebRTCStream(announcement->webRTCData());
    setStatus(VIDEO_SRC_SER_STATUS_STREAM_STARTING, code);
    return;
  }
  // A missing body is treated like a missing locator. Past the check below, the announcement is
  // therefore known not to be null.
  const char* locator = announcement != nullptr ? announcement->getLocator() : nullptr;
  if (locator == nullptr || *locator == '\0') {
    VC_LOG(4, kTag, "start rtsp failed with invaild url");
    requestStop(VIDEO_SRC_SER_STOP_REASON_LOCAL_FAILURE);
    return;
  }
  setStream(locator, announcement->prefix(), announcement->wroteSdpFile() ? announcement->sdpFilePath() : "");
  setStatus(VIDEO_SRC_SER_STATUS_STREAM_STARTING, code);
}

// Takes the ability as a pointer to member, so one check serves all the controls. Only the value 1
// allows the request; 0, 2 or statuses not yet received refuse it with a log line.
bool VideoSrcServerV1::isAble(const char* operation, int32_t ProtocolCameraStatusData::*ability) const {
  const auto statuses = cameraStatuses();
  if (!statuses) {
    VC_LOG(3, kTag, "%s while m_cameraStatuses is null", operation);
    return false;
  }
  if ((*statuses).*ability != 1) {
    VC_LOG(3, kTag, "%s while the ability is %d", operation, (*statuses).*ability);
    return false;
  }
  return true;
}

// Takes ownership of the body; null is passed for commands that carry no data. No send result
// reaches the callers.
void VideoSrcServerV1::send(ProtocolCmdCode code, std::unique_ptr<ProtocolData> body) {
  sendOwn(ProtocolCmd(code, std::move(body)));
}

int VideoSrcServerV1::reqSwitchCamera() {
  // Every phone can switch cameras; there is no ability to check.
  send(ProtocolCmdCode::SwitchCamera, nullptr);
  return 0;
}

// Here and in the other ability-checked requests, 0 is also returned when nothing was sent; a
// refusal shows only in the log.
int VideoSrcServerV1::reqSwitchFlash() {
  if (isAble("reqSwitchFlash", &ProtocolCameraStatusData::m_flashAbility)) {
    send(ProtocolCmdCode::SwitchFlash, nullptr);
  }
  return 0;
}

int VideoSrcServerV1::reqSwitchMuteUnmute() {
  if (isAble("reqSwitchMuteUnmute", &ProtocolCameraStatusData::m_muteAbility)) {
    send(ProtocolCmdCode::SwitchMuteUnmute, nullptr);
  }
  return 0;
}

// Smart freeze uses one command and one ability for three requests, told apart only by the pair in
// the body: (1, -1) to switch, (0, 1) to start recording, (0, 0) to stop it.
int VideoSrcServerV1::reqSwitchSmartFreeze() {
  if (isAble("reqSwitchSmartFreeze", &ProtocolCameraStatusData::m_muteLoopAbility)) {
    send(ProtocolCmdCode::MutLoop, std::make_unique<ProtocolMutLoopData>(1, -1));
  }
  return 0;
}

int VideoSrcServerV1::reqStartSmartFreezeRecording() {
  if (isAble("reqStartSmartFreezeRecording", &ProtocolCameraStatusData::m_muteLoopAbility)) {
    send(ProtocolCmdCode::MutLoop, std::make_unique<ProtocolMutLoopData>(0, 1));
  }
  return 0;
}

int VideoSrcServerV1::reqStopSmartFreezeRecording() {
  if (isAble("reqStopSmartFreezeRecording", &ProtocolCameraStatusData::m_muteLoopAbility)) {
    send(ProtocolCmdCode::MutLoop, std::make_unique<ProtocolMutLoopData>(0, 0));
  }
  return 0;
}

int VideoSrcServerV1::reqChangeAngle(int32_t state) {
  if (isAble("reqChangeAngle", &ProtocolCameraStatusData::m_angleAbility)) {
    send(ProtocolCmdCode::ChangeAngle, std::make_unique<ProtocolRequestChangeAngleData>(state));
  }
  return 0;
}

// Steps from the angle the phone last reported. The new angle is not stored here, so two calls
// before the next CameraStatus ask for the same one.
int VideoSrcServerV1::reqSwitchAngle() {
  const auto statuses = cameraStatuses();
  if (!statuses) {
    VC_LOG(3, kTag, "reqSwitchAngle while the statuses did not synced");
    return 0;
  }
  if (statuses->m_angleAbility != 1) {
    VC_LOG(3, kTag, "reqSwitchAngle while the ability is %d", statuses->m_angleAbility);
    return 0;
  }
  const std::vector<int32_t>& states = statuses->m_angleStates;
  if (states.empty()) {
    return 0;
  }
  // The next angle the phone offers after the current one; an unknown current angle counts as the first.
  const auto found = std::find(states.begin(), states.end(), statuses->m_angleState);
  const size_t position = found != states.end() ? static_cast<size_t>(found - states.begin()) : 0;
  // With states {10, 20, 30}, a current 20 is position 1 and gives 30; 30 is position 2 and wraps
  // to 10; an unlisted 15 counts as position 0 and gives 20. A single state is simply sent again.
  const size_t next = position + 1 < states.size() ? position + 1 : 0;
  // Sends the listed value, not its index. The ability is checked again there, against statuses
  // fetched anew.
  return reqChangeAngle(states[next]);
}

int VideoSrcServerV1::reqChangeZoom(int32_t state) {
  if (isAble("reqChangeZoom", &ProtocolCameraStatusData::m_zoomAbility)) {
    send(ProtocolCmdCode::ChangeZoom, std::make_unique<ProtocolRequestChangeZoomData>(state));
  }
  return 0;
}

int VideoSrcServerV1::reqChangeBlue(int32_t state) {
  if (isAble("reqChangeBlue", &ProtocolCameraStatusData::m_blurAbility)) {
    send(ProtocolCmdCode::ChangeBlue, std::make_unique<ProtocolRequestChangeBlueData>(state));
  }
  return 0;
}

int VideoSrcServerV1::reqChangeSubjectTracking(int32_t state, int32_t sensitivity, int32_t size) {
  if (isAble("reqChangeSubjectTracking", &ProtocolCameraStatusData::m_trackingAbility)) {
    // Any nonzero state is sent as true; sensitivity and size go out unchanged even when the state
    // is 0.
    send(ProtocolCmdCode::ChangeSubjectTracking,
         std::make_unique<ProtocolRequestChangeSubjectTrackingData>(state != 0, sensitivity, size));
  }
  return 0;
}

// Does not check the current status itself, so the caller must decide whether a pause fits.
int VideoSrcServerV1::reqPauseCamera() {
  VC_LOG(1, kTag, "reqPauseCamera");
  setStatus(VIDEO_SRC_SER_STATUS_PAUSING, 0);
  send(ProtocolCmdCode::PauseCamera, nullptr);
  return 0;
}

int VideoSrcServerV1::reqResumeCamera() {
  VC_LOG(1, kTag, "reqResumeCamera");
  // Must come before the send: onStreamAnnounced accepts the phone's StartRtsp only in CONNECTED
  // or RESUMING, so a quick reply could otherwise be refused. RESUMING also gives that stream its
  // code 1.
  setStatus(VIDEO_SRC_SER_STATUS_RESUMING, 0);
  // A fresh port every time: the old one may still be held by the stream that just ended.
  chooseStreamPort();
  send(ProtocolCmdCode::ResumeCamera, std::make_unique<ProtocolSrtpPortData>(udpPort()));
  return 0;
}

int VideoSrcServerV1::sendWebRTCAnswer(const char* text) {
  VC_LOG(1, kTag, "sendWebRTCAnswer");
  send(ProtocolCmdCode::WebRTCAnswer,
       std::make_unique<ProtocolWebRTCData>(ProtocolWebRTCData::kSessionId, ProtocolWebRTCData::kTypeAnswer,
                                            optionalText(text)));
  return 0;
}

// Uses the same session id and body type as the answer; the command code and the type field tell
// the two apart.
int VideoSrcServerV1::sendWebRTCICECandidate(const char* text) {
  VC_LOG(1, kTag, "sendWebRTCICECandidate");
  send(ProtocolCmdCode::WebRTCICECandidate,
       std::make_unique<ProtocolWebRTCData>(ProtocolWebRTCData::kSessionId, ProtocolWebRTCData::kTypeCandidate,
                                            optionalText(text)));
  return 0;
}
