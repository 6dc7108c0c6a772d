/*
 * Gives the caller a session object without a transport behind it: create succeeds whatever it is
 * passed, and the refusal comes when initNimbra logs a line and returns 0.
 */
#include "UnavailableWebRtcSession.h"

#include "host/PluginLog.h"

namespace {
constexpr const char* kTag = "NimbraWrapper_WC";
}

std::unique_ptr<WebRtcSession> UnavailableWebRtcSession::create(platform::WindowHandle, const AnswerCallback&,
                                                                const CandidateCallback&, const StateCallback&) {
  return std::make_unique<UnavailableWebRtcSession>();
}

int64_t UnavailableWebRtcSession::initNimbra(const char*, CameraDevice*, int32_t) {
  VC_LOG(4, kTag, "initNimbra: WebRTC transport not available");
  return 0;
}

// No argument is kept, so no update can fail.
bool UnavailableWebRtcSession::UpdateCameraDeviceParameter(uint32_t, uint32_t, int32_t, CameraDevice*) { return true; }
