#pragma once
#include <cstdint>
#include <memory>

#include "VideoSrcServerBase.h"
#include "VideoSrcServerV1.h"

// The session of a connection that the user asked for, while the plug-in's handshake waits for the phone's
// answer. It only reacts to the phone's ErrorStatus (which stops it during set-up); camera controls are
// logged and dropped. A completed handshake is continued by a version-1 session made with
// createVideoSrcServer.
class VideoSrcServerHandshaking : public VideoSrcServerBase {
 public:
  // The only protocol version this plug-in speaks.
  static constexpr int32_t kProtocolVersion = 1;

  VideoSrcServerHandshaking(const char* serverDeviceId, const char* deviceName, StatusCallback statusCallback,
                            platform::Clock& clock = platform::SteadyClock::instance());
  ~VideoSrcServerHandshaking() override;

  // Whether a phone's handshake offers our protocol version (minL at most 1, maxL at least 1).
  static bool isVersionAcceptable(int32_t minL, int32_t maxL);
  // The session for the agreed version with its status set to initialStatus without a report; null for any
  // version other than 1.
  static std::unique_ptr<VideoSrcServerV1> createVideoSrcServer(int32_t version, const char* deviceId,
                                                                const char* deviceName, StatusCallback statusCallback,
                                                                CameraStatusCallback cameraStatusCallback,
                                                                HostRequestCallback hostRequestCallback,
                                                                VideoSrcServerStatus initialStatus,
                                                                platform::Clock& clock);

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
  virtual int reqSwitchSubjectTracking();
};
