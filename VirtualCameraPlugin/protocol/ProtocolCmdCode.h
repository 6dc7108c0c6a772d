#pragma once
#include <cstdint>

// The command codes of the phone's control protocol, as they travel in "cmd".
enum class ProtocolCmdCode : uint32_t {
  Handshaking = 0,
  StartRtsp = 1,
  Stop = 2,
  CameraDevices = 3,
  SwitchCamera = 4,
  CameraStatus = 5,
  SwitchMuteUnmute = 6,
  SwitchFlash = 7,
  ChangeAngle = 8,
  ChangeZoom = 9,
  ChangeSubjectTracking = 10,
  PauseCamera = 11,
  ResumeCamera = 12,
  Heartbeat = 13,
  SwitchToWebcamTab = 14,
  ChangeBlue = 15,
  MutLoop = 16,
  WebRTCAnswer = 17,
  WebRTCICECandidate = 18,
  ErrorStatus = 65535,
};

// The error codes the plug-in itself puts into an ErrorStatus body.
enum ProtocolErrorCode : int32_t {
  PROTOCOL_ERROR_DEVICE_REFUSED = 1,       // another device, not the expected one, or the engine is not ready
  PROTOCOL_ERROR_VERSION_UNSUPPORTED = 3,  // no common protocol version
  PROTOCOL_ERROR_WRONG_STATE = 4,          // the command does not fit the session's state
};
