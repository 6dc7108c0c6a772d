/*
 * Stands in for a session while our own handshake is unanswered: controls do nothing but log and
 * return 0, and incoming commands are dropped unless they report an error. The static helpers
 * serve the next step, where the proxy first tests the phone's version range, then supersedes the
 * waiting session and has its version-1 successor built here.
 */
#include "VideoSrcServerHandshaking.h"

#include "host/PluginLog.h"

namespace {
constexpr const char* kTag = "VideoSrcServerHandshaking";
}  // namespace

// The two null arguments leave the camera-status and host-request callbacks empty, so only status
// changes have a receiver during the handshake.
VideoSrcServerHandshaking::VideoSrcServerHandshaking(const char* serverDeviceId, const char* deviceName,
                                                     StatusCallback statusCallback, platform::Clock& clock)
    : VideoSrcServerBase(serverDeviceId, deviceName, std::move(statusCallback), nullptr, nullptr, clock) {}

VideoSrcServerHandshaking::~VideoSrcServerHandshaking() { joinThreads(); }

bool VideoSrcServerHandshaking::isVersionAcceptable(int32_t minL, int32_t maxL) {
  // Both ends are inclusive: a phone offering 1 to 3 passes, 2 to 3 fails the first test, and a
  // reversed range such as 1 to 0 fails the second.
  return minL <= kProtocolVersion && maxL >= kProtocolVersion;
}

std::unique_ptr<VideoSrcServerV1> VideoSrcServerHandshaking::createVideoSrcServer(
    int32_t version, const char* deviceId, const char* deviceName, StatusCallback statusCallback,
    CameraStatusCallback cameraStatusCallback, HostRequestCallback hostRequestCallback,
    VideoSrcServerStatus initialStatus, platform::Clock& clock) {
  if (version != kProtocolVersion) {
    return nullptr;
  }
  auto session =
      std::make_unique<VideoSrcServerV1>(deviceId, deviceName, std::move(statusCallback),
                                         std::move(cameraStatusCallback), std::move(hostRequestCallback), clock);
  // The proxy calls this with its mutex held, so the status must be set silently: a report from
  // here would run the window's callback under that lock.
  session->setInitialStatus(initialStatus);
  return session;
}

int VideoSrcServerHandshaking::onProtocolMsg(const char* deviceId, ProtocolCmd* command) {
  if (command == nullptr) {
    return 0;
  }
  VC_LOG(2, kTag, "onProtocolMsg new cmd: %d", static_cast<int>(command->cmd()));
  // The phone's Handshaking answer is not handled here; the proxy acts on it itself in
  // continueHandshake.
  if (command->cmd() == ProtocolCmdCode::ErrorStatus) {
    VideoSrcServerBase::onProtocolMsg(deviceId, command);
  }
  return 0;
}

// Nothing can be controlled before the phone has answered.
int VideoSrcServerHandshaking::reqSwitchCamera() {
  VC_LOG(4, kTag, "reqSwitchCamera");
  return 0;
}

int VideoSrcServerHandshaking::reqSwitchFlash() {
  VC_LOG(4, kTag, "reqSwitchFlash");
  return 0;
}

int VideoSrcServerHandshaking::reqSwitchMuteUnmute() {
  VC_LOG(4, kTag, "reqSwitchMuteUnmute");
  return 0;
}

int VideoSrcServerHandshaking::reqSwitchSmartFreeze() {
  VC_LOG(4, kTag, "reqSwitchSmartFreeze");
  return 0;
}

int VideoSrcServerHandshaking::reqStartSmartFreezeRecording() {
  VC_LOG(4, kTag, "reqStartSmartFreezeRecording");
  return 0;
}

int VideoSrcServerHandshaking::reqStopSmartFreezeRecording() {
  VC_LOG(4, kTag, "reqStopSmartFreezeRecording");
  return 0;
}

int VideoSrcServerHandshaking::reqChangeAngle(int32_t /*state*/) {
  VC_LOG(4, kTag, "reqChangeAngle");
  return 0;
}

int VideoSrcServerHandshaking::reqSwitchAngle() {
  VC_LOG(4, kTag, "reqSwitchAngle");
  return 0;
}

int VideoSrcServerHandshaking::reqChangeZoom(int32_t /*state*/) {
  VC_LOG(4, kTag, "reqChangeZoom");
  return 0;
}

int VideoSrcServerHandshaking::reqChangeBlue(int32_t /*state*/) {
  VC_LOG(4, kTag, "reqChangeBlue");
  return 0;
}

int VideoSrcServerHandshaking::reqChangeSubjectTracking(int32_t /*state*/, int32_t /*sensitivity*/, int32_t /*size*/) {
  VC_LOG(4, kTag, "reqChangeSubjectTracking");
  return 0;
}

// Not part of the base interface, so it can be called only through this type.
int VideoSrcServerHandshaking::reqSwitchSubjectTracking() {
  VC_LOG(4, kTag, "reqSwitchSubjectTracking");
  return 0;
}

// The proxy forwards pause and resume to a version-1 session only, so its own calls do not arrive
// here.
int VideoSrcServerHandshaking::reqPauseCamera() {
  VC_LOG(4, kTag, "reqPauseCamera");
  return 0;
}

int VideoSrcServerHandshaking::reqResumeCamera() {
  VC_LOG(4, kTag, "reqResumeCamera");
  return 0;
}

int VideoSrcServerHandshaking::sendWebRTCAnswer(const char* /*text*/) {
  VC_LOG(4, kTag, "sendWebRTCAnswer");
  return 0;
}

int VideoSrcServerHandshaking::sendWebRTCICECandidate(const char* /*text*/) {
  VC_LOG(4, kTag, "sendWebRTCICECandidate");
  return 0;
}
