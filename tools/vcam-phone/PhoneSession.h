#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "PhoneStream.h"
#include "vcam-link/JsonValue.h"

namespace vcamphone {

// The phone's video-source server: answers the plug-in's protocol commands ({"ver","cmd","data"}),
// starts, pauses and resumes the stream, and reports its camera and its state. Faults that live in
// the protocol are options. Used by one thread; it is told the time so that tests need no clock.
class PhoneSession {
 public:
  using Clock = std::chrono::steady_clock;
  using SendText = std::function<void(const std::string& text)>;
  using Report = std::function<void(const vclink::JsonValue& event)>;

  // Command codes of the protocol.
  enum Command : int {
    CMD_HANDSHAKING = 0,
    CMD_START_RTSP = 1,
    CMD_STOP = 2,
    CMD_CAMERA_DEVICES = 3,
    CMD_SWITCH_CAMERA = 4,
    CMD_CAMERA_STATUS = 5,
    CMD_SWITCH_MUTE = 6,
    CMD_SWITCH_FLASH = 7,
    CMD_CHANGE_ANGLE = 8,
    CMD_CHANGE_ZOOM = 9,
    CMD_CHANGE_TRACKING = 10,
    CMD_PAUSE_CAMERA = 11,
    CMD_RESUME_CAMERA = 12,
    CMD_HEARTBEAT = 13,
    CMD_SWITCH_TO_WEBCAM_TAB = 14,
    CMD_CHANGE_BLUR = 15,
    CMD_MUT_LOOP = 16,
    CMD_WEBRTC_ANSWER = 17,
    CMD_WEBRTC_CANDIDATE = 18,
    CMD_ERROR_STATUS = 65535,
  };
  // The phone's own error codes in ErrorStatus.
  static constexpr int kErrorNotNow = 4;        // the command does not fit the phone's state
  static constexpr int kErrorNoAbility = 5;     // the feature cannot be used now
  static constexpr int kErrorStreamFailed = 6;  // the camera stream could not be started

  struct Options {
    bool openHandshake = false;  // the phone opens the handshake instead of waiting for the plug-in's
    int minVersion = 1;
    int maxVersion = 1;
    bool answerHeartbeats = true;
    std::optional<int> errorStatus;  // answer the stream request with this error instead of streaming
    bool malformed = false;          // after the handshake, send a text that is no JSON and an unknown command
    std::string codec = "auto";      // "auto" (H.265 when the plug-in takes it), "h264", "h265"
    std::string streamAddress = "127.0.0.1";
    int heartbeatWatchSeconds = 45;  // the phone gives up on a plug-in that sent no heartbeat this long
    bool askWebcamTab = false;       // ask the host for its webcam view once the stream runs
    bool webrtc = false;             // stream over WebRTC when the plug-in takes it (else SRTP)
  };

  // The camera's features, all usable (ability 1).
  struct CameraState {
    int cameraId = 0;
    bool flash = false;
    bool mute = false;
    int angle = 0;
    int zoom = 10;
    int zoomMax = 80;
    bool tracking = false;
    int trackingSensitivity = 1;
    int trackingSize = 1;
    bool blur = false;
    int blurStrength = 0;
    int blurMax = 100;
    bool loopEnable = false;
    bool captureEnable = false;
  };
  static constexpr int kAngles[] = {0, 1, 2};

  // webrtc: the WebRTC sender, or null for a phone that streams over SRTP only.
  PhoneSession(Options options, PhoneStream& stream, SendText send, Report report, PhoneWebRtcStream* webrtc = nullptr);

  // The link is up: opens the handshake when the phone is to open it.
  void onLinked(Clock::time_point now);
  void onProtocolText(const std::string& text, Clock::time_point now);
  // Stops the stream when the plug-in's heartbeats have stopped coming.
  void onTick(Clock::time_point now);
  // Ends everything without a word (the phone went away or went silent).
  void abandon();

  bool streaming() const { return m_stream.running() || (m_webrtc != nullptr && m_webrtc->running()); }
  const CameraState& camera() const { return m_camera; }
  // The CameraStatus body of the camera's state.
  static vclink::JsonValue statusJson(const CameraState& camera);

  // Builds {"ver":"1","cmd":N[,"data":...]}.
  static std::string commandText(int cmd, const vclink::JsonValue* data = nullptr);

 private:
  void send(int cmd, const vclink::JsonValue* data = nullptr);
  void sendError(int code, int cmd);
  void onHandshake(const vclink::JsonValue& data, Clock::time_point now);
  // Starts the stream to the port and announces it (StartRtsp with the stream's description).
  void startStream(uint16_t port, const char* why);
  void startWebRtc(bool h265, const char* why);
  void onWebRtcMessage(int cmd, const vclink::JsonValue& data);
  void stopStream(const char* why);
  void onControl(int cmd, const vclink::JsonValue& data);
  void sendCameraStatus();
  void afterHandshake(Clock::time_point now);

  Options m_options;
  PhoneStream& m_stream;
  SendText m_send;
  Report m_report;
  PhoneWebRtcStream* m_webrtc;
  int m_supportedMediaFormat = 1;  // from the plug-in's handshake
  bool m_pluginWebRtc = false;     // the plug-in's handshake said supportedWebRTC 1
  bool m_handshaken = false;
  bool m_heartbeatAgreed = false;
  bool m_paused = false;
  Clock::time_point m_lastHeartbeat;
  CameraState m_camera;
};

}  // namespace vcamphone
