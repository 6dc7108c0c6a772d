#pragma once
#include <cstdint>

#include "VideoSrcServerBase.h"

// A connection after the handshake settled on protocol version 1: asks for the stream, takes the phone's
// stream announcement, keeps its camera status, sends the camera controls the phone reports as available,
// pauses and resumes, and sends the WebRTC answer and candidates. Every operation returns 0.
// Threads: as the base; the camera controls and the WebRTC senders may come from any thread.
class VideoSrcServerV1 : public VideoSrcServerBase {
 public:
  VideoSrcServerV1(const char* serverDeviceId, const char* deviceName, StatusCallback statusCallback,
                   CameraStatusCallback cameraStatusCallback, HostRequestCallback hostRequestCallback,
                   platform::Clock& clock = platform::SteadyClock::instance());
  ~VideoSrcServerV1() override;

  int onProtocolMsg(const char* deviceId, ProtocolCmd* command) override;
  int reqSwitchCamera() override;
  int reqSwitchFlash() override;
  int reqSwitchMuteUnmute() override;
  int reqSwitchSmartFreeze() override;
  int reqStartSmartFreezeRecording() override;
  int reqStopSmartFreezeRecording() override;
  int reqChangeAngle(int32_t state) override;
  int reqSwitchAngle() override;
  int reqChangeZoom(int32_t state) override;
  int reqChangeBlue(int32_t state) override;
  int reqChangeSubjectTracking(int32_t state, int32_t sensitivity, int32_t size) override;
  int reqPauseCamera() override;
  int reqResumeCamera() override;
  int sendWebRTCAnswer(const char* text) override;
  int sendWebRTCICECandidate(const char* text) override;

 private:
  void onHandshakeAnswer(const char* deviceId);
  void onStreamAnnounced(const char* deviceId, ProtocolCmd& command);
  // True when the phone's latest camera status has the ability at 1; otherwise logs why and gives false.
  bool isAble(const char* operation, int32_t ProtocolCameraStatusData::*ability) const;
  void send(ProtocolCmdCode code, std::unique_ptr<ProtocolData> body);
};
