#pragma once
#include "WebRtcSession.h"

// The WebRTC backend of a build without a real-time media transport: every start fails (logged), so a
// phone that offers WebRTC gets a clean stream failure instead of a session that never connects.
class UnavailableWebRtcSession final : public WebRtcSession {
 public:
  static std::unique_ptr<WebRtcSession> create(platform::WindowHandle renderWindow, const AnswerCallback&,
                                               const CandidateCallback&, const StateCallback&);

  int64_t initNimbra(const char* offer, CameraDevice* device, int32_t localUdpPort) override;
  bool UpdateCameraDeviceParameter(uint32_t width, uint32_t height, int32_t format, CameraDevice* device) override;
  void clearCameraDevice() override {}
};
