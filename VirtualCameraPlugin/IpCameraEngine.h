#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "IpCameraStates.h"
#include "WebRtcSession.h"
#include "platform/sys/Clock.h"
#include "platform/window/WindowTypes.h"

struct AVFrame;
class CameraDevice;
class CameraStateWatcher;
class IpCameraVideoDecoder;

// What a camera engine stands on; the defaults are the production ones.
struct IpCameraEnginePlatform {
  platform::Clock* clock = nullptr;      // empty: the steady clock
  WebRtcSession::Factory webrtcFactory;  // empty: NimbraWrapper over the real-time media library
};

// The media side of one connection to a phone: owns the virtual camera client, follows the camera's state
// on a watcher thread, and while a stream runs owns one stream decoder (RTP/SRTP) or one WebRTC session.
// Reports go up only through the five callbacks given to create(); an empty callback is never called.
// Threads: create, the starts and destruction on the window's thread; stop, pauseStream and
// setDecodeForPreview from any thread (the window stops the engine from its reports too, and its pause
// policy runs on the camera-state and stream reports). Camera-state reports
// come on the watcher thread, stream reports on the decoder's or session's threads. After the destructor
// returns no callback runs and no thread of the engine is left.
class IpCameraEngine {
 public:
  using CameraStateCallback = std::function<void(IpCameraEngine*, _HARDWARE_STATE)>;
  using StreamStateCallback =
      std::function<void(IpCameraEngine*, IpCameraVideoDecoderState, IpCameraVideoDecoderEndReason)>;
  // The frame is lent for the duration of the call.
  using PreviewFrameCallback = std::function<void(AVFrame*)>;
  using WebRtcAnswerCallback = std::function<void(const char* answer)>;
  using WebRtcCandidateCallback = std::function<void(const char* candidate)>;

  using Platform = IpCameraEnginePlatform;

  // Size, FFmpeg pixel format and delivery target for a stream, as the virtual camera asks for them.
  struct StreamFormat {
    int32_t width = 1280;
    int32_t height = 720;
    int32_t pixelFormat = 3;  // BGR24
    CameraDevice* device = nullptr;
  };

  // Error codes of create().
  static constexpr int32_t kErrorNoCameraDevice = -1;
  static constexpr int32_t kErrorVersionTooHigh = -2;

  // The new engine, or none with `errorCode` (if given) set to one of the codes above.
  static std::unique_ptr<IpCameraEngine> create(CameraStateCallback cameraStateCallback,
                                                StreamStateCallback streamStateCallback,
                                                PreviewFrameCallback previewFrameCallback,
                                                WebRtcAnswerCallback webrtcAnswerCallback,
                                                WebRtcCandidateCallback webrtcCandidateCallback, int32_t* errorCode,
                                                bool isSupportStreamExtContent, Platform platform = {});
  ~IpCameraEngine();
  IpCameraEngine(const IpCameraEngine&) = delete;
  IpCameraEngine& operator=(const IpCameraEngine&) = delete;

  // Starts decoding the stream at `location` (the SDP file's path or a URL). False when a decoder exists
  // already, the location is empty, or the decoder refused to start (it is kept until stop()).
  bool startRtsp(const char* location);
  // Starts a WebRTC session with the phone's offer, its preview drawn into `previewWindow`. False when a
  // session exists already or the session did not start.
  bool startWebRTC(const char* offer, platform::WindowHandle previewWindow, uint32_t localUdpPort);
  // Ends the current stream, if any. Always true.
  bool stop();
  // Ends the stream intake for a pause without dropping the decoder's reports: a WebRTC session is closed;
  // a decoder is told to stop and its end report (reason 6) still comes and releases it.
  void pauseStream();

  // The window shows the preview: decode even when no application takes video.
  void setDecodeForPreview(bool decodeForPreview);
  // The current stream decoder, if any; it stays alive while a holder keeps it.
  std::shared_ptr<IpCameraVideoDecoder> currentDecoder() const;
  _HARDWARE_STATE getCameraState() const { return m_cameraState.load(); }
  uint32_t getCameraVersion() const { return m_cameraVersion; }

  // The FFmpeg pixel format for a FOURCC of the camera's acceptable data; -1 for one we cannot produce.
  static int32_t pixelFormatFromFourcc(uint32_t fourcc);
  // Reads the camera's state (stored as the current state) and, while it streams, what it asks for.
  // `deliverWithDefaults`: keep the device as target when the acceptable data cannot be read.
  StreamFormat queryStreamFormat(bool deliverWithDefaults);

 private:
  class ReportGate;

  IpCameraEngine(CameraStateCallback cameraStateCallback, StreamStateCallback streamStateCallback,
                 PreviewFrameCallback previewFrameCallback, WebRtcAnswerCallback webrtcAnswerCallback,
                 WebRtcCandidateCallback webrtcCandidateCallback, bool isSupportStreamExtContent, Platform platform);

  void onCameraStateSettled(_HARDWARE_STATE state, bool changed);
  void onIpCameraStateChanged(_HARDWARE_STATE state);
  // Hands the camera's current wish (or, when it does not stream, no delivery) to the running stream.
  void updateStreamTargets(_HARDWARE_STATE state);
  void onIpCameraVideoDecoderStateChanged(IpCameraVideoDecoder* decoder, IpCameraVideoDecoderState state,
                                          IpCameraVideoDecoderEndReason reason);
  void onWebRTCStateChanged(IpCameraVideoDecoderState state, IpCameraVideoDecoderEndReason reason);
  _HARDWARE_STATE readCameraState();

  std::unique_ptr<CameraDevice> m_pCameraDevice;
  uint32_t m_cameraVersion = 0;
  std::atomic<_HARDWARE_STATE> m_cameraState{HW_STATE_IDLE};
  std::string m_streamUrl;
  const CameraStateCallback m_cameraStateCallback;
  const StreamStateCallback m_streamStateCallback;
  const PreviewFrameCallback m_previewFrameCallback;
  std::unique_ptr<CameraStateWatcher> m_watcher;
  std::atomic<bool> m_decodeForPreview{false};
  const bool isSupportStreamExtContent;
  const WebRtcAnswerCallback m_webrtcAnswerCallback;
  const WebRtcCandidateCallback m_webrtcCandidateCallback;
  Platform m_platform;
  // Children's reports pass this gate; the destructor shuts it, so no report reaches a dead engine.
  const std::shared_ptr<ReportGate> m_pGate;
  // Guards the two stream references: the window's thread replaces them while the watcher thread and the
  // decoder's end report read them. Never held while calling a callback or stopping a child.
  mutable std::mutex m_streamMutex;
  std::shared_ptr<IpCameraVideoDecoder> m_pDecoder;
  std::unique_ptr<WebRtcSession> m_pWebRTC;
};
