#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "IpCameraEngineHolder.h"
#include "IpCameraStates.h"
#include "PreviewFrameMailbox.h"
#include "VideoSrcServerStatus.h"
#include "WebRtcSession.h"
#include "platform/render/Bitmap.h"
#include "platform/render/RenderSystem.h"
#include "platform/sys/Clock.h"
#include "platform/window/WindowTypes.h"
#include "ui/CXImageView.h"

class IpCameraEngine;
class ProtocolCameraStatusData;
class VideoSrcServerProxy;

// The plug-in's window inside the host and its composition root.
// Threads: host messages, layout, painting and all preview drawing run on the window thread (the host's
// UI thread, which owns the windows and the render device). OnPreviewFrame is called on the decoder's
// thread; it only hands the frame to the window thread. The pause policy and OnCameraStatus may be
// entered from session and engine threads; the state they read is atomic.
// Connection side: host messages and the engine's creation on the window thread; session status changes
// on the window thread or the sessions' time-out and heartbeat threads; engine reports on the engine's
// watcher and decoder threads. The engine is reached only through a Use of m_pIpCameraEngine, so a report
// never meets an engine that is being destroyed.
class VCameraView {
 public:
  static constexpr int kReferenceWidth = 576;
  static constexpr int kReferenceHeight = 324;
  // The preview keeps the camera's 16:9 picture.
  static constexpr int kPreviewAspectWidth = 1280;
  static constexpr int kPreviewAspectHeight = 720;
  static constexpr int32_t kPlaceholderImage = 1193;
  static constexpr int32_t kThisService = 3;
  // Private messages of the window, above the host's WM_USER range.
  static constexpr uint32_t kPreviewFrameReady = 0x8001;
  static constexpr uint32_t kRelayout = 0x8002;

  // What the pause policy decides for one situation.
  struct PauseDecision {
    bool decodeForPreview = false;
    bool pause = false;
    bool operator==(const PauseDecision&) const = default;
  };
  // Decode for the preview only while it can be seen; pause the phone only while nobody can see the
  // preview and no application takes video from the virtual camera (camera state 0, idle).
  static PauseDecision decidePauseOrResume(int32_t windowState, int32_t currentService, int32_t cameraState);

  // What the pause policy needs of the connection: the camera engine (present or not, its camera state,
  // its decode-for-preview flag) and the session proxy's pause and resume requests, which act only in the
  // matching session status. Set by the connection side; empty members are never called, and without an
  // engine the policy does nothing.
  struct PausePolicyHooks {
    std::function<bool()> hasEngine;
    std::function<int32_t()> cameraState;
    std::function<void(bool)> setDecodeForPreview;
    std::function<void()> reqPauseCamera;
    std::function<void()> reqResumeCamera;
  };

  // The clock times the sessions' time-out and heartbeats. The factory makes the engines' WebRTC sessions
  // (empty: the real-time media library's).
  explicit VCameraView(platform::Clock& sessionClock = platform::SteadyClock::instance(),
                       WebRtcSession::Factory webrtcFactory = {});
  ~VCameraView();
  VCameraView(const VCameraView&) = delete;
  VCameraView& operator=(const VCameraView&) = delete;

  // Creates the window as a hidden child of the parent, sized to it, with its controls laid out and the
  // host's placeholder image. False when the parent is unknown.
  bool create(platform::WindowHandle parent);
  void destroyWindow();
  platform::WindowHandle window() const { return m_window.load(); }

  // Routes a window message to its handler.
  intptr_t onMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);

  // Host message handlers (connection side).
  intptr_t OnSwitchConnectType(uintptr_t wParam, intptr_t lParam);
  intptr_t DisConnectCamera(const char* deviceId, int serviceNumber);
  intptr_t OnConnectAction(const char* deviceId, const char* deviceName);
  intptr_t OnProtocolMessage(const char* info, const char* text);
  intptr_t OnServiceError(const char* deviceId, int messageNumber);
  intptr_t OnDevicePairState(const char* deviceId, int state);
  intptr_t OnSystemHibernate();
  intptr_t OnHostAttempt();

  // Connection callbacks: the proxy's engine check, session status changes and the phone's requests for
  // the host; the engine's camera-state and stream-state reports.
  bool reCreateIpCameraEngine(const char* deviceId);
  void OnVideoSrcServerStatusCallBack(VideoSrcServerStatus status, int code);
  void OnVideoSrcServerCallBack(uint64_t request, int64_t value);
  void OnIpCameraStateChanged(IpCameraEngine* engine, _HARDWARE_STATE state);
  void onIpCameraVideoDecoderStateChanged(IpCameraEngine* engine, IpCameraVideoDecoderState state,
                                          IpCameraVideoDecoderEndReason reason);

  // The 1052 reason for a stop reason; 0 when the stop reports none.
  static int32_t stopReasonCode(int stopReason);

  VideoSrcServerProxy& videoSrcServerProxy() { return *m_pVideoSrcServerProxy; }
  int32_t engineErrorCode() const { return m_engineErrorCode; }

  // Window side: show states, layout, painting.
  intptr_t OnShowRestore();
  intptr_t OnShowMin();
  intptr_t OnShowInTray();
  void OnSize(uint32_t sizeType, int32_t cx, int32_t cy);
  void OnPaint();
  // Places the preview control in the band (0..width, top..bottom).
  void layoutPreview(int32_t width, int32_t top, int32_t bottom);
  // Lays the window out again with the last size message, on the window thread (safe from any thread).
  void requestRelayout();
  void pauseOrResumeIfNeed();
  void setPausePolicyHooks(PausePolicyHooks hooks);
  // The proxy's camera-status callback: keeps the status's camera id.
  void OnCameraStatus(const ProtocolCameraStatusData* status);

  // The engine's preview-frame callback, on the decoder's thread: the frame is lent for the call. Formats
  // YUYV422, NV12 and YUV420P (into an NV12 surface) are drawn through the render device, BGR24 by the
  // software blit; frames are ignored unless the window is shown with this service. The newest frame wins;
  // see droppedPreviewFrames.
  void OnPreviewFrame(const AVFrame* frame);
  uint64_t droppedPreviewFrames() const { return m_previewFrames.dropped(); }

  // The window's scale against the reference size, as the classic single-precision arithmetic gives it.
  static double computeScale(int32_t width, int32_t height);
  // The largest 16:9 rectangle that fits the band, centred horizontally, aligned to its top.
  static platform::Rect computePreviewRect(int32_t width, int32_t top, int32_t bottom);
  // Where a picture is shown in a client area of width x height: the largest rectangle of the picture's
  // aspect that fits, centred; the rest stays black. Empty for an empty picture or area.
  static platform::Rect computeFitRect(int32_t width, int32_t height, int32_t pictureWidth, int32_t pictureHeight);

  double totalScale() const { return m_totalScale; }
  bool isRtl() const { return m_isRtl; }
  int32_t windowState() const { return m_windowState; }
  int32_t currentService() const { return m_currentService; }
  int32_t hostAttemptCount() const { return m_hostAttemptCount; }
  int32_t cameraId() const { return m_cameraId; }
  platform::Rect previewRect() const { return m_previewRect; }
  bool needDeviceReset() const { return m_needDeviceReset; }
  bool textureMode() const { return m_textureMode; }
  CXImageView& preview() { return m_preview; }

 private:
  // The preview renderer (window thread).
  void onPreviewFrameReady();
  void renderPreviewFrame(const AVFrame* frame);
  bool previewIsOnScreen() const;
  void copyFrameToLocked(const AVFrame* frame, const platform::render::LockedRect& locked) const;
  void initDirectDraw();
  void releaseDirect3D();
  bool createIDirect3DSurfaceBackIfNeed(int32_t format, int32_t width, int32_t height);
  bool createDirect3DVertexBufferIfNeed(const platform::Rect& client);
  void updateByRgbFrame(const AVFrame* frame);

  // Connection side.
  void startStream(int code);
  void pauseStreamIntake();
  // 1042 with the current session's device id and `state`, marked when the user opened the session.
  void notifyConnectionState(uint32_t state);
  // The current session's status, 0 without one.
  int32_t sessionStatus() const;

  // The source description of the software blit, made once.
  struct BitmapInfo {
    int32_t width = 0;
    int32_t height = 0;  // negative: rows top-down
    int32_t bitCount = 24;
    int32_t lineSize = 0;
  };

  std::atomic<platform::WindowHandle> m_window{nullptr};
  // Where the preview control was last placed, in the window's client coordinates.
  platform::Rect m_previewRect;
  uint32_t m_lastSizeType = 0;
  int32_t m_lastCx = 0;
  int32_t m_lastCy = 0;
  double m_totalScale = 1.0;
  // The software path's memory bitmap, in the control's client size.
  std::unique_ptr<platform::render::Bitmap> m_hMemBitmap;
  CXImageView m_preview;
  // Control 1007 of the window's template: made hidden and never used.
  platform::WindowHandle m_unusedStatic = nullptr;

  // The render device path.
  std::unique_ptr<platform::render::RenderSystem> m_pDirect3D9;
  std::unique_ptr<platform::render::RenderDevice> m_pDirect3DDevice;
  std::unique_ptr<platform::render::RenderImage> m_pDirect3DSurfaceRender;
  std::unique_ptr<platform::render::RenderImage> m_pDirect3DTexture;
  std::unique_ptr<platform::render::RenderVertexBuffer> m_pDirect3DVertexBuffer;
  bool m_textureMode = false;
  // The texture or surface takes the frame's own size, so that every camera size is shown whole.
  int32_t m_textureWidth = 0;
  int32_t m_textureHeight = 0;
  // The client size and the picture size that the quad was laid out for.
  int32_t m_vbWidth = 0;
  int32_t m_vbHeight = 0;
  int32_t m_vbPictureWidth = 0;
  int32_t m_vbPictureHeight = 0;
  std::atomic<int32_t> m_cameraId{1};
  int32_t m_surfaceFormat = -1;
  int32_t m_lastCooperativeLevel = 0;
  bool m_hwVertexProcessing = false;
  // Set when the preview control moved or changed size: the device is made again before the next frame.
  bool m_needDeviceReset = false;

  bool m_isRtl = false;
  int32_t m_hostAttemptCount = 0;
  std::atomic<int32_t> m_windowState{0};
  std::atomic<int32_t> m_currentService{kThisService};
  PausePolicyHooks m_pausePolicy;
  IpCameraEngineHolder m_pIpCameraEngine;
  const WebRtcSession::Factory m_webrtcFactory;
  std::atomic<int32_t> m_engineErrorCode{0};
  std::unique_ptr<VideoSrcServerProxy> m_pVideoSrcServerProxy;
  std::unique_ptr<BitmapInfo> m_pBitmapInfo;
  PreviewFrameMailbox m_previewFrames;
};
