/*
 * Runs the preview window of the phone camera and ties the host, the session proxy and the camera
 * engine together. Host messages enter through onMessage and become requests to the proxy; its
 * status callbacks start, pause or stop the engine, and the engine's decoder reports move the
 * session to its next status. Decoded frames come in through OnPreviewFrame, wait in
 * m_previewFrames, and are drawn after a posted message, by Direct3D or, for BGR24, through a
 * bitmap. The window state and the current service steer both sides: they decide whether frames
 * are decoded for the preview and whether the phone is asked to pause.
 */
#include "VCameraView.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "IpCameraEngine.h"
#include "IpCameraVideoDecoder.h"
#include "PluginHostContext.h"
#include "ProtocolCameraStatusData.h"
#include "VideoSrcServerProxy.h"
#include "host/HostMessages.h"
#include "host/PluginLog.h"
#include "hostcore/HostCore.h"
#include "json/CJSonObject.h"
#include "platform/render/PixelOps.h"
#include "platform/sys/Locale.h"
#include "platform/window/WindowSystem.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {
constexpr const char* kTag = "VCameraView";
constexpr uint32_t kRtlExStyles = platform::WS_EX_LAYOUTRTL | platform::WS_EX_RTLREADING | platform::WS_EX_RIGHT;
// The window's template: 389 x 223 dialog units of an 8-point dialog font, and its unused 20 x 20 control.
constexpr platform::Rect kTemplateRect{0, 0, 584, 362};
constexpr platform::Rect kUnusedStaticRect{0, 0, 30, 33};
// Opaque black with the alpha in the top byte. Both drawing paths use it, so the bars around a
// picture look the same in either.
constexpr uint32_t kBlack = 0xFF000000;
constexpr size_t kQuadVertices = 4;

// Window messages carry text as a bare pointer inside an integer. Nothing is copied here, so the
// sender's text has to stay valid at least until the handler returns.
const char* textParam(uintptr_t value) { return reinterpret_cast<const char*>(value); }
// A null pointer for %s is undefined behaviour, so the log calls get an empty text instead.
const char* printable(const char* text) { return text != nullptr ? text : ""; }

// The 1052 reason when no camera engine could be made for a connection.
constexpr uintptr_t kReasonEngineFailed = 768;
// The phone's request (through the session) that the host bring its webcam view forward.
constexpr uint64_t kRequestSwitchToWebcamTab = 1;

// A failed locale query counts as left-to-right, the same as any layout value other than 1.
bool readingLayoutIsRtl() {
  int layout = 0;
  return platform::localeReadingLayout(&layout) && layout == 1;
}
}  // namespace

// The callbacks and hooks capture this, so the destructor has to end the proxy and the engine
// before the members they use go away.
VCameraView::VCameraView(platform::Clock& sessionClock, WebRtcSession::Factory webrtcFactory)
    : m_webrtcFactory(std::move(webrtcFactory)) {
  m_pVideoSrcServerProxy = std::make_unique<VideoSrcServerProxy>(
      [this](VideoSrcServerStatus status, int code) { OnVideoSrcServerStatusCallBack(status, code); },
      [this](ProtocolCameraStatusData* status) { OnCameraStatus(status); },
      [this](uint64_t request, int64_t value) { OnVideoSrcServerCallBack(request, value); },
      [this](const char* deviceId) { return reCreateIpCameraEngine(deviceId); }, sessionClock);
  // The hooks look the engine up at each call instead of holding it, because
  // reCreateIpCameraEngine replaces it for a new connection.
  PausePolicyHooks hooks;
  hooks.hasEngine = [this] { return static_cast<bool>(m_pIpCameraEngine.use()); };
  hooks.cameraState = [this]() -> int32_t {
    auto engine = m_pIpCameraEngine.use();
    // With no engine the camera reads as idle. The policy asks hasEngine first, but the engine may
    // go between the two calls.
    return engine ? static_cast<int32_t>(engine->getCameraState()) : HW_STATE_IDLE;
  };
  hooks.setDecodeForPreview = [this](bool decodeForPreview) {
    if (auto engine = m_pIpCameraEngine.use()) {
      engine->setDecodeForPreview(decodeForPreview);
    }
  };
  hooks.reqPauseCamera = [this] { m_pVideoSrcServerProxy->reqPauseCamera(); };
  hooks.reqResumeCamera = [this] { m_pVideoSrcServerProxy->reqResumeCamera(); };
  setPausePolicyHooks(std::move(hooks));
}

VCameraView::~VCameraView() {
  // The engine and the session proxy go first: they own the threads that report into this window. The
  // proxy stays reachable while it goes, for reports that were already on their way in (it waits for them).
  m_pIpCameraEngine.reset();
  // reset() would null the pointer before the proxy's destructor runs, and a late callback would
  // then go through a null proxy. Deleting through get() keeps the pointer set meanwhile, and
  // release() then drops it without a second delete.
  delete m_pVideoSrcServerProxy.get();
  (void)m_pVideoSrcServerProxy.release();
  // These hooks lead to the proxy that was just deleted. Once they are empty, pauseOrResumeIfNeed
  // returns at its first test, even if a message during the window's destruction calls it.
  m_pausePolicy = PausePolicyHooks{};
  m_previewFrames.clear();
  m_hMemBitmap.reset();
  releaseDirect3D();
  m_pBitmapInfo.reset();
  if (m_unusedStatic != nullptr) {
    platform::windowSystem().destroyWindow(m_unusedStatic);
    m_unusedStatic = nullptr;
  }
  m_preview.destroyWindow();
  destroyWindow();
}

// Takes the smaller of the two ratios to the 576 x 324 reference, so that the scaled layout fits
// in both directions. A window of 1152 x 486 gives 2.0 and 1.5, hence 1.5.
double VCameraView::computeScale(int32_t width, int32_t height) {
  const float sx = static_cast<float>(static_cast<double>(static_cast<float>(width)) / 576.0);
  const float sy = static_cast<float>(static_cast<double>(static_cast<float>(height)) / 324.0);
  return sx > sy ? sy : sx;
}

// Finds the largest rectangle of the preview's aspect ratio in the given area. It is centred
// across the width but starts at top, so spare height stays below it. The casts cut fractions off
// instead of rounding up, which keeps the result inside the area.
platform::Rect VCameraView::computePreviewRect(int32_t width, int32_t top, int32_t bottom) {
  const int32_t availableWidth = width;
  const int32_t availableHeight = bottom - top;
  const float f = std::min(static_cast<float>(availableWidth) / static_cast<float>(kPreviewAspectWidth),
                           static_cast<float>(availableHeight) / static_cast<float>(kPreviewAspectHeight));
  const auto scaledWidth = static_cast<int32_t>(f * static_cast<float>(kPreviewAspectWidth));
  const auto scaledHeight = static_cast<int32_t>(f * static_cast<float>(kPreviewAspectHeight));
  const int32_t left = (availableWidth - scaledWidth) / 2;
  return platform::Rect{left, top, left + scaledWidth, top + scaledHeight};
}

platform::Rect VCameraView::computeFitRect(int32_t width, int32_t height, int32_t pictureWidth, int32_t pictureHeight) {
  // A control of no size, or a picture whose size is unknown, gives an empty rectangle; this also
  // keeps the divisions below away from zero.
  if (width <= 0 || height <= 0 || pictureWidth <= 0 || pictureHeight <= 0) {
    return platform::Rect{};
  }
  // The products below can exceed 32 bits for large sizes, so the arithmetic is done in 64.
  const int64_t w = width;
  const int64_t h = height;
  const int64_t pw = pictureWidth;
  const int64_t ph = pictureHeight;
  // Cross products compare the aspect ratios without losing a fraction. A 1920 x 1080 picture in
  // 800 x 600 gives 1152000 > 864000, so it takes the full width: the height is (1080 * 800 * 2 +
  // 1920) / 3840 = 450 and top is 75. A 640 x 480 picture in 1280 x 720 gives 460800 against
  // 614400 and takes the full height, 960 wide with left at 160.
  if (pw * h > ph * w) {
    // Wider than the area: full width, bars above and below.
    const auto fitHeight = static_cast<int32_t>(std::max<int64_t>(1, (ph * w * 2 + pw) / (pw * 2)));
    const int32_t top = (height - fitHeight) / 2;
    return platform::Rect{0, top, width, top + fitHeight};
  }
  // Adding half the divisor rounds to the nearest pixel, and the lower bound keeps very narrow
  // pictures visible: 1 x 1000 in 100 x 100 would round to 0 and becomes 1 pixel wide at left 49.
  const auto fitWidth = static_cast<int32_t>(std::max<int64_t>(1, (pw * h * 2 + ph) / (ph * 2)));
  const int32_t left = (width - fitWidth) / 2;
  return platform::Rect{left, 0, left + fitWidth, height};
}

VCameraView::PauseDecision VCameraView::decidePauseOrResume(int32_t windowState, int32_t currentService,
                                                            int32_t cameraState) {
  PauseDecision decision;
  // The two answers use different inputs. Decoding for the preview needs a shown window (state 0)
  // and this service selected, while a pause needs a hidden window and camera state 0. A hidden
  // window with a camera state other than 0 therefore stops the preview decoding but not the
  // stream.
  decision.decodeForPreview = windowState == 0 && currentService == kThisService;
  decision.pause = windowState != 0 && cameraState == 0;
  return decision;
}

// Makes the window and its controls in the parent's size and leaves the window hidden. It returns
// false when the parent's rectangle cannot be read or the window cannot be made; a missing
// placeholder image is no failure.
bool VCameraView::create(platform::WindowHandle parent) {
  platform::WindowSystem& windows = platform::windowSystem();
  platform::Rect parentRect;
  if (!windows.getWindowRect(parent, &parentRect)) {
    return false;
  }
  const int32_t width = parentRect.width();
  const int32_t height = parentRect.height();
  platform::WindowHandle window = windows.createWindow(
      parent, kTemplateRect,
      [this](uint32_t message, uintptr_t wParam, intptr_t lParam) { return onMessage(message, wParam, lParam); });
  if (window == nullptr) {
    return false;
  }
  // Published before the controls are made, because OnSize and requestRelayout find the window
  // through this member.
  m_window = window;
  // The controls exist before the first size message, so that it lays them out.
  m_preview.create(window, kTemplateRect);
  m_unusedStatic = windows.createWindow(window, kUnusedStaticRect, nullptr);
  // The handshake tells the phone which formats this PC decodes; the first decoder of the process works
  // that out, so one is made (and dropped at once) before any connection can start.
  if (IpCameraVideoDecoder::supportedMediaFormat() == 0) {
    IpCameraVideoDecoder::create(nullptr, nullptr, false);
  }

  windows.moveWindow(window, 0, 0, width, height, false);
  windows.showWindow(window, false);
  m_isRtl = readingLayoutIsRtl();
  if (m_isRtl) {
    windows.setExStyle(window, windows.getExStyle(window) | kRtlExStyles);
  }
  m_totalScale = computeScale(width, height);
  // A parent of the template's size sends no size message; the layout must not depend on one.
  layoutPreview(width, 0, static_cast<int32_t>(kReferenceHeight * m_totalScale));

  m_preview.setImage(nullptr);
  PluginHostContext* context = hostContext();
  if (context != nullptr && context->loadHostImage() != nullptr) {
    // The unique_ptr takes over the image that the host's loader returns. Without a context or a
    // loader the control stays as the setImage(nullptr) above left it.
    m_preview.setImage(std::unique_ptr<platform::HostImage>(context->loadHostImage()(kPlaceholderImage, 1)));
  }
  return true;
}

void VCameraView::destroyWindow() {
  // The exchange empties the member first, so a second call finds null and does nothing, and other
  // threads stop posting to a window that is about to go.
  platform::WindowHandle window = m_window.exchange(nullptr);
  if (window != nullptr) {
    platform::windowSystem().destroyWindow(window);
  }
}

// Runs as the window's procedure. Messages without a case return 0, and the host's own messages
// return what their handler returns.
intptr_t VCameraView::onMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case platform::WM_ERASEBKGND:
      return 0;
    case platform::WM_PAINT:
      OnPaint();
      return 0;
    case platform::WM_SIZE:
      // The size is packed into one number, width in the low 16 bits and height in the next 16:
      // 0x01E00280 gives cx = 640 and cy = 480.
      OnSize(static_cast<uint32_t>(wParam), static_cast<int32_t>(lParam & 0xFFFF),
             static_cast<int32_t>((lParam >> 16) & 0xFFFF));
      return 0;
    case platform::WM_LBUTTONDOWN:
      return 0;
    // This also arrives when the parent takes the window down without destroyWindow being called.
    // The unused control goes with its parent, so its handle is just forgotten here, and the
    // destructor then finds nothing left to destroy.
    case platform::WM_DESTROY:
      // The device draws into the preview control, which is gone with this window.
      releaseDirect3D();
      m_preview.destroyWindow();
      m_unusedStatic = nullptr;
      m_window = nullptr;
      return 0;
    case kPreviewFrameReady:
      onPreviewFrameReady();
      return 0;
    case kRelayout:
      // Until a size message has come there is no size to replay, and create has already laid the
      // preview out once.
      if (m_lastCx > 0) {
        OnSize(m_lastSizeType, m_lastCx, m_lastCy);
      }
      return 0;
    case HostMessage::kSwitchConnectType:
      return OnSwitchConnectType(wParam, lParam);
    case HostMessage::kDisconnectCamera:
      return DisConnectCamera(textParam(wParam), static_cast<int>(lParam));
    case HostMessage::kConnectAction:
      return OnConnectAction(textParam(wParam), reinterpret_cast<const char*>(lParam));
    case HostMessage::kProtocolMessage:
      return OnProtocolMessage(textParam(wParam), reinterpret_cast<const char*>(lParam));
    case HostMessage::kShowInTray:
      return OnShowInTray();
    case HostMessage::kServiceError:
      return OnServiceError(textParam(wParam), static_cast<int>(lParam));
    case HostMessage::kShowMin:
      return OnShowMin();
    case HostMessage::kSystemHibernate:
      return OnSystemHibernate();
    case HostMessage::kShowRestore:
      return OnShowRestore();
    case HostMessage::kDevicePairState:
      return OnDevicePairState(textParam(wParam), static_cast<int>(lParam));
    case HostMessage::kHostAttempt:
      return OnHostAttempt();
    default:
      return 0;
  }
}

// ---- Connection side -------------------------------------------------------------------------------

intptr_t VCameraView::OnSwitchConnectType(uintptr_t /*wParam*/, intptr_t lParam) {
  m_currentService = static_cast<int32_t>(lParam);
  VC_LOG(2, kTag, "OnSwitchConnectType m_currentService %d.", m_currentService.load());
  // Choosing a connection type counts as the window being shown. The policy then turns out a
  // resume, and preview decoding depends on the chosen service alone.
  m_windowState = 0;
  pauseOrResumeIfNeed();
  return 0;
}

intptr_t VCameraView::DisConnectCamera(const char* deviceId, int serviceNumber) {
  VC_LOG(2, kTag, "#############UserAcion#############DisConnectCamera deviceId: %s, ServiceId = %d",
         printable(deviceId), serviceNumber);
  // The device id and the service number are just logged; the request goes to the session the
  // proxy has at that moment. Reason 0 is the one stopReasonCode maps to "nothing to announce", so
  // the host gets no ended message for it.
  m_pVideoSrcServerProxy->requestDisconnect(0);
  return 0;
}

intptr_t VCameraView::OnConnectAction(const char* deviceId, const char* deviceName) {
  VC_LOG(2, kTag, "OnConnectAction deviceId=%s, deviceName=%s", printable(deviceId), printable(deviceName));
  return m_pVideoSrcServerProxy->requestConnect(deviceId, deviceName);
}

// The first text is a JSON object with the addresses and the device id, the second is the phone's
// message, which is passed on untouched. When the first is null or does not parse, the message
// still goes on, with empty texts rather than null pointers for the rest.
intptr_t VCameraView::OnProtocolMessage(const char* info, const char* text) {
  std::string localIp;
  std::string remoteIp;
  std::string deviceId;
  CJSonObject document;
  if (info != nullptr && document.Parse(info)) {
    // A missing or non-string member leaves its text empty.
    document.Get("localIp", localIp);
    document.Get("remoteIp", remoteIp);
    document.Get("deviceId", deviceId);
  }
  return m_pVideoSrcServerProxy->OnProtocolMsg(deviceId.c_str(), remoteIp.c_str(), localIp.c_str(), text);
}

intptr_t VCameraView::OnServiceError(const char* deviceId, int messageNumber) {
  // Service errors matter once an engine exists. The access taken for this test ends with the
  // condition, so the proxy is called without holding the engine.
  if (!m_pIpCameraEngine.use()) {
    return 0;
  }
  m_pVideoSrcServerProxy->onServiceErrorMsg(deviceId, messageNumber);
  return 0;
}

intptr_t VCameraView::OnDevicePairState(const char* deviceId, int state) {
  // State 1 alone means paired; every other value is reported as unpaired.
  m_pVideoSrcServerProxy->onDevicePairStateChanged(deviceId, state == 1);
  return 0;
}

intptr_t VCameraView::OnSystemHibernate() {
  VC_LOG(2, kTag, "OnSystemHibernate");
  m_pVideoSrcServerProxy->requestDisconnect(0);
  return 0;
}

intptr_t VCameraView::OnHostAttempt() {
  // Read by reCreateIpCameraEngine to choose what a failure tells the host, and set back to 0
  // there when an engine could be made. With a count of 5 a failure still sends kEngineFailed,
  // with 6 it sends kConnectionEnded.
  ++m_hostAttemptCount;
  return 0;
}

// Called by the proxy to get a new engine for a connection. A false result means that no engine is
// left at all, since the old one is dropped before the new one is tried.
bool VCameraView::reCreateIpCameraEngine(const char* deviceId) {
  // The old engine goes first, so that its threads and reports have ended before a new one starts.
  m_pIpCameraEngine.reset();
  const int version = ServiceManager_GetServiceVersion(deviceId, kCameraServiceNumber);
  const bool isSupportStreamExtContent = version >= 2;
  VC_LOG(2, kTag, "reCreateIpCameraEngine version=%d, isSupportStreamExtContent=%d", version,
         isSupportStreamExtContent ? 1 : 0);
  int32_t errorCode = 0;
  std::unique_ptr<IpCameraEngine> engine = IpCameraEngine::create(
      [this](IpCameraEngine* reporter, _HARDWARE_STATE state) { OnIpCameraStateChanged(reporter, state); },
      [this](IpCameraEngine* reporter, IpCameraVideoDecoderState state, IpCameraVideoDecoderEndReason reason) {
        onIpCameraVideoDecoderStateChanged(reporter, state, reason);
      },
      [this](AVFrame* frame) { OnPreviewFrame(frame); },
      [this](const char* answer) {
        // An answer or candidate that comes after the session has gone is dropped. The local
        // variable holds the session for the length of the call.
        if (auto session = m_pVideoSrcServerProxy->videoSrcServer()) {
          session->sendWebRTCAnswer(answer);
        }
      },
      [this](const char* candidate) {
        if (auto session = m_pVideoSrcServerProxy->videoSrcServer()) {
          session->sendWebRTCICECandidate(candidate);
        }
      },
      &errorCode, isSupportStreamExtContent, IpCameraEngine::Platform{nullptr, m_webrtcFactory});
  if (!engine) {
    // Kept because the host's messages below do not carry the engine's own error code.
    m_engineErrorCode = errorCode;
    // The host counts its attempts with 0x457; after more than five it hears the final reason.
    if (m_hostAttemptCount > 5) {
      notifyHost(HostNotify::kConnectionEnded, 0, kReasonEngineFailed);
    } else {
      notifyHost(HostNotify::kEngineFailed, kCameraServiceNumber, 0);
    }
    return false;
  }
  m_hostAttemptCount = 0;
  // Set before the engine is published, so that it starts with the right decoding choice. The
  // pause policy cannot reach it until replace has run, and corrects the choice at the next change
  // of state.
  engine->setDecodeForPreview(m_windowState == 0 && m_currentService == kThisService);
  m_pIpCameraEngine.replace(std::move(engine));
  return true;
}

int32_t VCameraView::sessionStatus() const {
  const auto session = m_pVideoSrcServerProxy->currentSession();
  // No session reads as status 0.
  return session ? static_cast<int32_t>(session->status()) : 0;
}

void VCameraView::notifyConnectionState(uint32_t state) {
  // Held for the call, so that the device id text stays valid while the host reads it.
  const auto session = m_pVideoSrcServerProxy->currentSession();
  const char* deviceId = session ? session->serverDeviceId().c_str() : nullptr;
  // The flag is merged into the same number as the state, so one message tells the host both.
  // Without a session the device id is null and the flag stays off.
  if (session && session->isOpenedByUser()) {
    state |= HostNotify::kOpenedByUser;
  }
  notifyHost(HostNotify::kConnectionState, reinterpret_cast<uintptr_t>(deviceId), state);
}

// Translates a session's stop reason into the number the host gets with kConnectionEnded. Zero and
// negative reasons give 0, which the caller takes as "send nothing"; reason 5 gives 771, and a
// positive reason without a case of its own gives the general 769.
int32_t VCameraView::stopReasonCode(int stopReason) {
  if (stopReason <= 0) {
    return 0;
  }
  switch (stopReason) {
    case 5:
      return 771;
    case 6:
      return 772;
    case 7:
      return 773;
    case 9:
      return 775;
    case 10:
      return 776;
    case 11:
      return 777;
    case VIDEO_SRC_SER_STOP_REASON_DECODER_END:
      return 774;
    default:
      return 769;
  }
}

// Turns the session's status changes into engine calls and host notifications. The code means
// something different per status: for a starting stream, 1 marks a restart, and for a stopped one
// it is the stop reason.
void VCameraView::OnVideoSrcServerStatusCallBack(VideoSrcServerStatus status, int code) {
  // Status 2 is not one the sessions use, but is announced as connecting all the same.
  switch (static_cast<int32_t>(status)) {
    case VIDEO_SRC_SER_STATUS_HANDSHAKING:
    case 2:
      notifyConnectionState(HostNotify::kStateConnecting);
      break;
    case VIDEO_SRC_SER_STATUS_CONNECTED:
      // Lays out again with the last size message, if there was one (the window thread checks).
      requestRelayout();
      notifyConnectionState(HostNotify::kStateConnecting);
      break;
    case VIDEO_SRC_SER_STATUS_HANDSHAKE_FAILED:
      notifyConnectionState(HostNotify::kStateDisconnected);
      // The handle is read once into a local, because the window's thread may clear the member
      // between the test and the call.
      if (platform::WindowHandle window = m_window) {
        platform::windowSystem().showWindow(window, false);
      }
      break;
    case VIDEO_SRC_SER_STATUS_STREAM_STARTING:
      startStream(code);
      break;
    case VIDEO_SRC_SER_STATUS_STREAMING:
      break;
    case VIDEO_SRC_SER_STATUS_STOPPED: {
      // The engine is stopped before the host hears of the disconnect, and the access to it ends
      // with this statement, so the host is not called while it is held. The reason follows the
      // state as a separate message.
      if (auto engine = m_pIpCameraEngine.use()) {
        engine->stop();
      }
      notifyConnectionState(HostNotify::kStateDisconnected);
      const int32_t reason = stopReasonCode(code);
      if (reason != 0) {
        notifyHost(HostNotify::kConnectionEnded, 0, static_cast<uintptr_t>(reason));
      }
      break;
    }
    case VIDEO_SRC_SER_STATUS_PAUSING:
      pauseStreamIntake();
      break;
    case VIDEO_SRC_SER_STATUS_PAUSED:
      // The window may have been restored while the pause was still under way. Running the policy
      // again now asks for a resume in that case.
      pauseOrResumeIfNeed();
      break;
    default:
      break;
  }
}

// Starts the engine for the session's kind of stream. A missing session, engine or preview window
// counts as a failed start, and a failed start ends the session through the proxy.
void VCameraView::startStream(int code) {
  const auto session = m_pVideoSrcServerProxy->videoSrcServer();
  bool started = false;
  {
    // The inner block gives the engine back before requestDisconnect and the host calls below, as
    // a disconnect comes round to the stopped status, which uses the engine again.
    auto engine = m_pIpCameraEngine.use();
    if (session && session->isWebRTC()) {
      const platform::WindowHandle previewWindow = m_preview.window();
      if (engine && previewWindow != nullptr) {
        // The port is chosen at the first start and stored in the session, so a restart of the
        // same session finds it set and uses it again.
        if (session->udpPort() < 1) {
          session->setUdpPort(Utils_GetAvailableUdpPort());
        }
        started = engine->startWebRTC(session->webRTCOffer().c_str(), previewWindow,
                                      static_cast<uint32_t>(session->udpPort()));
      }
      if (!started) {
        VC_LOG(3, kTag, "startWebRTC failed. handerWin is %s", previewWindow != nullptr ? "avaliable" : "NULL");
      }
    } else {
      // A copy, so the text outlives the startRtsp call even if the session changes its own. No
      // session is passed on as null, not as an empty location.
      const std::string location = session ? session->streamLocation() : std::string();
      started = engine && engine->startRtsp(session ? location.c_str() : nullptr);
      if (!started) {
        VC_LOG(3, kTag, "startRtsp failed.");
      }
    }
  }
  if (!started) {
    m_pVideoSrcServerProxy->requestDisconnect(0);
    return;
  }
  // A restart after a resume is no news for the host.
  if (code == 1) {
    return;
  }
  notifyConnectionState(HostNotify::kStateStreaming);
  if (platform::WindowHandle window = m_window) {
    platform::windowSystem().invalidate(window, true);
  }
}

void VCameraView::pauseStreamIntake() {
  const auto session = m_pVideoSrcServerProxy->videoSrcServer();
  // Streams of any other kind are left running here, and without a session there is nothing to
  // pause.
  if (!session || !(session->streamPrefix() == "srtp://" || session->isWebRTC())) {
    return;
  }
  // The engine stays; the decoder's end report (reason 6) moves the session on to paused.
  if (auto engine = m_pIpCameraEngine.use()) {
    engine->pauseStream();
  }
}

void VCameraView::OnVideoSrcServerCallBack(uint64_t request, int64_t /*value*/) {
  if (request != kRequestSwitchToWebcamTab) {
    return;
  }
  const int32_t status = sessionStatus();
  VC_LOG(2, kTag, "OnVideoSrcServerCallBack ask to switch to webcamera tab, status: %d", status);
  // The view is brought forward while a stream runs or is somewhere in its pause cycle. During a
  // handshake, a start or after a stop the phone's request is ignored.
  if (status == VIDEO_SRC_SER_STATUS_STREAMING || status == VIDEO_SRC_SER_STATUS_PAUSING ||
      status == VIDEO_SRC_SER_STATUS_PAUSED || status == VIDEO_SRC_SER_STATUS_RESUMING) {
    notifyHost(HostNotify::kShowWebcamView, 0, 0);
  }
}

void VCameraView::OnIpCameraStateChanged(IpCameraEngine* /*engine*/, _HARDWARE_STATE state) {
  VC_LOG(2, kTag, "OnIpCameraStateChanged state=%d", static_cast<int>(state));
  // The camera state is an input of the pause decision. With a hidden window, a change to 0 turns
  // the outcome into a pause and a change away from 0 into a resume.
  pauseOrResumeIfNeed();
  if (state == HW_STATE_STREAMING && sessionStatus() != VIDEO_SRC_SER_STATUS_STREAMING) {
    VC_LOG(2, kTag, "OnIpCameraStateChanged ask to switch to webcamera tab.");
  }
}

// Feeds the decoder's start and end back into the session. A running decoder completes a start; a
// stopped one either completes a pause or, when it ended by itself, asks for a disconnect. Other
// decoder states change nothing.
void VCameraView::onIpCameraVideoDecoderStateChanged(IpCameraEngine* /*engine*/, IpCameraVideoDecoderState state,
                                                     IpCameraVideoDecoderEndReason reason) {
  const auto current = m_pVideoSrcServerProxy->currentSession();
  const int32_t status = current ? static_cast<int32_t>(current->status()) : 0;
  VC_LOG(2, kTag, "onIpCameraVideoDecoderStateChanged: %d, reason: %d, video server status: %d",
         static_cast<int>(state), static_cast<int>(reason), status);
  const auto session = m_pVideoSrcServerProxy->videoSrcServer();
  if (state == DECODER_STATE_RUNNING) {
    if (session) {
      // A stream report may race with a stop on the window's thread; the requests never follow the Stop.
      session->sendUnlessStopping(ProtocolCmdCode::CameraDevices);
      session->sendUnlessStopping(ProtocolCmdCode::CameraStatus);
      // A report that comes when the session has moved on, for example to pausing, must not set it
      // back to streaming, so just a session that is still starting is advanced.
      if (session->status() == VIDEO_SRC_SER_STATUS_STREAM_STARTING) {
        session->setStatus(VIDEO_SRC_SER_STATUS_STREAMING, 0);
      }
    }
    return;
  }
  if (state != DECODER_STATE_STOPPED) {
    return;
  }
  // The last picture would stay until something repaints the control; its placeholder says the stream
  // has ended. No preview frame follows this report.
  if (platform::WindowHandle preview = m_preview.window()) {
    platform::windowSystem().invalidate(preview, true);
  }
  // While pausing, the decoder's end is the expected result and must not disconnect.
  // END_REASON_STOPPED is left out as well, since that end was asked for.
  const bool pausing = current && current->status() == VIDEO_SRC_SER_STATUS_PAUSING;
  if (!pausing && reason != END_REASON_STOPPED) {
    // A stream that cannot go on (7) is the one end the host hears about (as a decoder end); every other
    // is a plain stop.
    m_pVideoSrcServerProxy->requestDisconnect(reason == END_REASON_STREAM_END ? VIDEO_SRC_SER_STOP_REASON_DECODER_END
                                                                              : VIDEO_SRC_SER_STOP_REASON_NONE);
  }
  // The status is read afresh, because it may have changed since the first look, through the
  // request above or on another thread. Only a session still pausing may become paused.
  if (session && session->status() == VIDEO_SRC_SER_STATUS_PAUSING) {
    session->setStatus(VIDEO_SRC_SER_STATUS_PAUSED, 0);
  }
}

// ---- Window side: show states, pause policy, layout, painting ---------------------------------------

intptr_t VCameraView::OnShowRestore() {
  VC_LOG(2, kTag, "OnShowRestore.");
  m_windowState = 0;
  pauseOrResumeIfNeed();
  return 0;
}

intptr_t VCameraView::OnShowMin() {
  VC_LOG(2, kTag, "OnShowMin.");
  // 1 stands for minimised and 2, set by OnShowInTray, for the tray. The tests in this code just
  // ask whether the value is 0, so both act alike.
  m_windowState = 1;
  pauseOrResumeIfNeed();
  return 0;
}

intptr_t VCameraView::OnShowInTray() {
  VC_LOG(2, kTag, "OnShowInTray.");
  m_windowState = 2;
  pauseOrResumeIfNeed();
  return 0;
}

// Replaces the whole set. pauseOrResumeIfNeed skips a hook that is empty, but without hasEngine
// the policy does nothing.
void VCameraView::setPausePolicyHooks(PausePolicyHooks hooks) { m_pausePolicy = std::move(hooks); }

// Run after each change of window state, service or camera state. It sends a pause or a resume
// request every time, even if the decision is the same as before, so the receivers have to put up
// with repeats.
void VCameraView::pauseOrResumeIfNeed() {
  if (!m_pausePolicy.hasEngine || !m_pausePolicy.hasEngine()) {
    return;
  }
  // Read once, so that the decision and the log line speak of the same value even if another
  // thread changes it meanwhile.
  const int32_t windowState = m_windowState;
  const int32_t cameraState = m_pausePolicy.cameraState ? m_pausePolicy.cameraState() : 0;
  const PauseDecision decision = decidePauseOrResume(windowState, m_currentService, cameraState);
  if (m_pausePolicy.setDecodeForPreview) {
    m_pausePolicy.setDecodeForPreview(decision.decodeForPreview);
  }
  VC_LOG(2, kTag, "pauseOrResumeIfNeed %d, WindowState:%d, CameraState: %d", decision.pause ? 1 : 0, windowState,
         cameraState);
  // Both alternatives are members of the same type, so the reference binds to one of them and no
  // function object is copied.
  const std::function<void()>& request = decision.pause ? m_pausePolicy.reqPauseCamera : m_pausePolicy.reqResumeCamera;
  if (request) {
    request();
  }
}

void VCameraView::OnCameraStatus(const ProtocolCameraStatusData* status) {
  // The id is copied out, so the status object is not needed after the call.
  if (status != nullptr) {
    m_cameraId = status->m_cameraId;
  }
}

void VCameraView::OnSize(uint32_t sizeType, int32_t cx, int32_t cy) {
  // Remembered so that a later kRelayout can repeat this call with the same values.
  m_lastSizeType = sizeType;
  m_lastCx = cx;
  m_lastCy = cy;
  platform::WindowSystem& windows = platform::windowSystem();
  platform::WindowHandle window = m_window;
  m_isRtl = readingLayoutIsRtl();
  if (m_isRtl && window != nullptr) {
    windows.setExStyle(window, windows.getExStyle(window) | kRtlExStyles);
  }
  m_totalScale = computeScale(cx, cy);
  VC_LOG(2, kTag, "OnSize cx: %d, cy: %d, m_totalScale: %lf.", cx, cy, m_totalScale);
  layoutPreview(cx, 0, static_cast<int32_t>(kReferenceHeight * m_totalScale));
  if (m_preview.window() != nullptr && window != nullptr) {
    // Set even when the preview's rectangle came out unchanged: the next frame then rebuilds the
    // device, whose back buffer belongs to the old layout. updateWindow below paints at once
    // instead of waiting for the queue.
    m_needDeviceReset = true;
    windows.invalidate(window, true);
    windows.updateWindow(window);
  }
}

void VCameraView::OnPaint() {
  platform::Rect rect;
  // Goes by the window's present rectangle, not the last size message, so the layout is right even
  // if no such message came.
  if (!platform::windowSystem().getWindowRect(m_window, &rect)) {
    return;
  }
  m_totalScale = computeScale(rect.width(), rect.height());
  layoutPreview(rect.width(), 0, static_cast<int32_t>(kReferenceHeight * m_totalScale));
  // Nothing else: the preview control and the renderer draw.
}

void VCameraView::layoutPreview(int32_t width, int32_t top, int32_t bottom) {
  if (m_preview.window() == nullptr) {
    return;
  }
  const platform::Rect rect = computePreviewRect(width, top, bottom);
  // Every paint comes through here. Without this test each one would move the control, repaint it
  // and force a new device for the next frame.
  if (rect == m_previewRect) {
    return;
  }
  m_previewRect = rect;
  platform::windowSystem().moveWindow(m_preview.window(), rect.left, rect.top, rect.width(), rect.height(), true);
  m_needDeviceReset = true;
}

void VCameraView::requestRelayout() {
  platform::WindowHandle window = m_window;
  if (window != nullptr) {
    // Posted rather than called, because status callbacks may run on another thread while layout
    // and device belong to the window's own.
    platform::windowSystem().postMessage(window, kRelayout, 0, 0);
  }
}

// ---- Preview renderer ------------------------------------------------------------------------------

// Whether the preview control and every window above it are shown: a picture drawn into a hidden
// window is seen by nobody, and scaling it costs more than decoding the frame.
bool VCameraView::previewIsOnScreen() const {
  const platform::WindowSystem& windows = platform::windowSystem();
  for (platform::WindowHandle window = m_preview.window(); window != nullptr; window = windows.parent(window)) {
    if (!windows.isVisible(window)) {
      return false;
    }
  }
  // Without a preview window the loop does not run at all; this test makes that case count as not
  // on screen.
  return m_preview.window() != nullptr;
}

void VCameraView::OnPreviewFrame(const AVFrame* frame) {
  // Tested before the frame is stored, so a hidden preview costs neither a queued frame nor a
  // message.
  if (m_windowState != 0 || m_currentService != kThisService || frame == nullptr || !previewIsOnScreen()) {
    return;
  }
  platform::WindowHandle window = m_window;
  if (window == nullptr) {
    return;
  }
  // The window thread owns the device; one wake-up per pending frame keeps its queue short.
  if (m_previewFrames.put(frame)) {
    platform::windowSystem().postMessage(window, kPreviewFrameReady, 0, 0);
  }
}

void VCameraView::onPreviewFrameReady() {
  // Messages and frames need not pair up. If the store was emptied in the meantime, the take gives
  // nothing and the message is ignored.
  AVFramePtr frame = m_previewFrames.take();
  if (frame) {
    renderPreviewFrame(frame.get());
  }
}

// Draws one frame on the window's thread: check or rebuild the device, make sure of a picture and
// a vertex buffer of the right size, upload, draw, present. A step that fails drops this frame,
// and the next one starts again from the first check.
void VCameraView::renderPreviewFrame(const AVFrame* frame) {
  namespace render = platform::render;
  // The state may have changed while the frame waited.
  if (m_windowState != 0 || m_currentService != kThisService || !previewIsOnScreen()) {
    return;
  }
  // BGR24 needs no device, so it leaves before the device is looked at or made.
  if (frame->format == AV_PIX_FMT_BGR24) {
    updateByRgbFrame(frame);
    return;
  }
  // A missing device and a wanted reset are both treated as "not reset", which leads to the
  // rebuild below without asking the device.
  int32_t result = (m_pDirect3DDevice && !m_needDeviceReset) ? m_pDirect3DDevice->testCooperativeLevel()
                                                             : render::RenderResult::kDeviceNotReset;
  // Logged on a change alone; otherwise a lasting problem would write a line for every frame.
  if (result != m_lastCooperativeLevel) {
    VC_LOG(3, kTag, "m_pDirect3DDevice TestCooperativeLevel 0x%X.", static_cast<unsigned>(result));
    m_lastCooperativeLevel = result;
  }
  // A lost device cannot be rebuilt yet, so the frame is dropped and the next one asks again.
  if (result == render::RenderResult::kDeviceLost) {
    return;
  }
  if (result != render::RenderResult::kOk) {
    releaseDirect3D();
    initDirectDraw();
  }
  // This also catches a failed initDirectDraw: the release above dropped the pictures, so with no
  // device the method returns false, and the code below can rely on both device and picture.
  if (!createIDirect3DSurfaceBackIfNeed(frame->format, frame->width, frame->height)) {
    VC_LOG(3, kTag, "createIDirect3DSurfaceBackIfNeed failed.");
    return;
  }
  platform::Rect client;
  platform::windowSystem().getClientRect(m_preview.window(), &client);
  if (!createDirect3DVertexBufferIfNeed(client)) {
    VC_LOG(3, kTag, "createDirect3DVertexBufferIfNeed failed.");
    return;
  }
  render::RenderImage& picture = m_textureMode ? *m_pDirect3DTexture : *m_pDirect3DSurfaceRender;
  render::LockedRect locked;
  // The plain surface is locked without waiting, so a busy surface costs a frame instead of
  // blocking the window's thread.
  result = picture.lock(&locked, m_textureMode ? 0 : render::kLockDoNotWait);
  if (result != render::RenderResult::kOk) {
    VC_LOG(3, kTag, "LockRect m_pDirect3DSurfaceRender failed: 0x%X.", static_cast<unsigned>(result));
    return;
  }
  copyFrameToLocked(frame, locked);
  result = picture.unlock();
  if (result != render::RenderResult::kOk && !m_textureMode) {
    VC_LOG(3, kTag, "UnlockRect m_pDirect3DSurfaceRender failed: 0x%X.", static_cast<unsigned>(result));
    return;
  }
  m_pDirect3DDevice->clear(kBlack);
  m_pDirect3DDevice->beginScene();
  if (m_textureMode) {
    m_pDirect3DDevice->drawTexturedFan(*m_pDirect3DTexture, *m_pDirect3DVertexBuffer);
  } else {
    // This path has no vertex buffer to hold the fitted rectangle, so it is worked out for each
    // frame.
    m_pDirect3DDevice->stretchRectToBackBuffer(
        *m_pDirect3DSurfaceRender, computeFitRect(client.width(), client.height(), m_textureWidth, m_textureHeight));
  }
  m_pDirect3DDevice->endScene();
  m_pDirect3DDevice->present();
}

// Uploads a frame row by row into the locked picture. For 4:2:0 the chroma starts after
// m_textureHeight luma rows, whatever the frame's own height: with a pitch of 640 and 480 rows, at
// byte 307200. A format without a branch copies nothing.
void VCameraView::copyFrameToLocked(const AVFrame* frame, const platform::render::LockedRect& locked) const {
  const int32_t pitch = locked.pitch;
  if (frame->width <= 0 || frame->height <= 0 || frame->data[0] == nullptr || pitch <= 0) {
    return;
  }
  // The picture was made in the frame's size; a frame that differs from it is cut to it.
  const int32_t rows = std::min(frame->height, m_textureHeight);
  // Rows are taken at the frame's own line size, which may be padded or negative (bottom-up frames).
  auto copyRows = [&](const uint8_t* src, int32_t lineSize, int32_t rowBytes, int32_t count, uint8_t* dst) {
    // A negative line size cannot match here, since the pitch was checked to be positive, so
    // bottom-up frames take the loop below.
    if (lineSize == pitch) {
      // One block: whole rows, padding included, so that every row lands at its place.
      std::memcpy(dst, src, static_cast<size_t>(pitch) * static_cast<size_t>(count));
      return;
    }
    // The smallest of the three keeps reads inside the source row and writes inside the target
    // row. A row of 638 bytes with line size 640 and pitch 704 copies 638.
    const int32_t bytes = std::min({rowBytes, std::abs(lineSize), pitch});
    for (int32_t y = 0; y < count; ++y) {
      std::memcpy(dst + static_cast<std::ptrdiff_t>(y) * pitch, src + static_cast<std::ptrdiff_t>(y) * lineSize,
                  static_cast<size_t>(bytes));
    }
  };
  if (frame->format == AV_PIX_FMT_YUYV422) {
    // YUYV422 packs two bytes per pixel into a single plane, so the row is twice the width and
    // there is no chroma plane to follow.
    copyRows(frame->data[0], frame->linesize[0], frame->width * 2, rows, locked.bits);
  } else if (frame->format == AV_PIX_FMT_NV12) {
    copyRows(frame->data[0], frame->linesize[0], frame->width, rows, locked.bits);
    if (frame->data[1] != nullptr) {
      // An odd height has one more chroma row than height / 2.
      const int32_t chromaRows = std::min((frame->height + 1) / 2, (m_textureHeight + 1) / 2);
      const int32_t chromaLineSize = frame->linesize[1];
      // An NV12 chroma row is made of U and V pairs, one for every two pixels. A width of 641
      // needs 321 pairs, or 642 bytes, hence the extra byte for odd widths.
      copyRows(frame->data[1], chromaLineSize, frame->width + (frame->width & 1), chromaRows,
               locked.bits + static_cast<std::ptrdiff_t>(pitch) * m_textureHeight);
    }
  } else if (frame->format == AV_PIX_FMT_YUV420P) {
    copyRows(frame->data[0], frame->linesize[0], frame->width, rows, locked.bits);
    if (frame->data[1] == nullptr || frame->data[2] == nullptr) {
      return;
    }
    const int32_t chromaRows = std::min((frame->height + 1) / 2, (m_textureHeight + 1) / 2);
    // Each sample pair fills two bytes of the target row, so half the pitch is the limit. A width
    // of 641 has 321 samples, but a pitch of 640 would cut them to 320.
    const int32_t chromaWidth = std::min((frame->width + 1) / 2, pitch / 2);
    uint8_t* chroma = locked.bits + static_cast<std::ptrdiff_t>(pitch) * m_textureHeight;
    for (int32_t y = 0; y < chromaRows; ++y) {
      const uint8_t* u = frame->data[1] + static_cast<std::ptrdiff_t>(y) * frame->linesize[1];
      const uint8_t* v = frame->data[2] + static_cast<std::ptrdiff_t>(y) * frame->linesize[2];
      uint8_t* row = chroma + static_cast<std::ptrdiff_t>(y) * pitch;
      for (int32_t x = 0; x < chromaWidth; ++x) {
        // NV12 wants U before V within each pair; swapping the two would swap the colours.
        row[static_cast<std::ptrdiff_t>(x) * 2] = u[x];
        row[static_cast<std::ptrdiff_t>(x) * 2 + 1] = v[x];
      }
    }
  }
}

// Makes the render system and the device unless both exist. To replace a working device,
// releaseDirect3D has to be called first.
void VCameraView::initDirectDraw() {
  namespace render = platform::render;
  if (m_pDirect3D9 && m_pDirect3DDevice) {
    return;
  }
  m_pDirect3DDevice.reset();
  m_pDirect3D9.reset();
  if (m_preview.window() == nullptr) {
    VC_LOG(3, kTag, "initDirectDraw handerWin is NULL.");
    return;
  }
  m_pDirect3D9 = platform::windowSystem().createRenderSystem();
  if (!m_pDirect3D9) {
    VC_LOG(3, kTag, "Direct3DCreate9 failed.");
    return;
  }
  // Kept in a member, because createIDirect3DSurfaceBackIfNeed passes it on when it makes the
  // texture.
  m_hwVertexProcessing = m_pDirect3D9->hardwareVertexProcessing();
  const int32_t result = m_pDirect3D9->createDevice(m_preview.window(), m_hwVertexProcessing, &m_pDirect3DDevice);
  if (result != render::RenderResult::kOk || !m_pDirect3DDevice) {
    m_pDirect3DDevice.reset();
    VC_LOG(3, kTag, "CreateDevice m_pDirect3DDevice failed %d.", result);
    return;
  }
  // Cleared on success alone, so after any failure above the next frame finds the device missing
  // and tries again.
  m_needDeviceReset = false;
}

// The remembered format and sizes keep their values here. Both IfNeed methods also test the object
// pointers, so they rebuild all the same.
void VCameraView::releaseDirect3D() {
  // Objects a device made go before the device, the device before its system.
  m_pDirect3DSurfaceRender.reset();
  m_pDirect3DTexture.reset();
  m_pDirect3DVertexBuffer.reset();
  m_pDirect3DDevice.reset();
  m_pDirect3D9.reset();
}

bool VCameraView::createIDirect3DSurfaceBackIfNeed(int32_t format, int32_t width, int32_t height) {
  namespace render = platform::render;
  // The format compared is the frame's, not the surface's. A change from NV12 to YUV420P therefore
  // makes a new picture, although both use an NV12 surface.
  if ((m_pDirect3DSurfaceRender || m_pDirect3DTexture) && format == m_surfaceFormat && width == m_textureWidth &&
      height == m_textureHeight) {
    return true;
  }
  m_pDirect3DSurfaceRender.reset();
  m_pDirect3DTexture.reset();
  if (!m_pDirect3DDevice) {
    return false;
  }
  render::SurfaceFormat surfaceFormat;
  if (format == AV_PIX_FMT_YUYV422) {
    surfaceFormat = render::SurfaceFormat::YUY2;
  } else if (format == AV_PIX_FMT_NV12 || format == AV_PIX_FMT_YUV420P) {
    // The decoder's own planar 4:2:0 picture is interleaved into NV12 by the copy that uploads it anyway.
    surfaceFormat = render::SurfaceFormat::NV12;
  } else {
    VC_LOG(3, kTag, "Create m_pDirect3DSurfaceRender with invalid format: %d.", format);
    return false;
  }
  if (width <= 0 || height <= 0) {
    VC_LOG(3, kTag, "Create m_pDirect3DSurfaceRender with invalid size: %d x %d.", width, height);
    return false;
  }
  int32_t result =
      m_pDirect3DDevice->createTexture(width, height, surfaceFormat, !m_hwVertexProcessing, &m_pDirect3DTexture);
  if (result == render::RenderResult::kOk && m_pDirect3DTexture) {
    m_textureMode = true;
    m_surfaceFormat = format;
    m_textureWidth = width;
    m_textureHeight = height;
    return true;
  }
  m_pDirect3DTexture.reset();
  VC_LOG(3, kTag, "Create m_pDirect3DTexture failed 0x%X.", static_cast<unsigned>(result));
  // The fallback when no texture can be made. With m_textureMode false the renderer skips the
  // vertex buffer and stretches this surface onto the back buffer instead.
  result = m_pDirect3DDevice->createOffscreenPlainSurface(width, height, surfaceFormat, &m_pDirect3DSurfaceRender);
  m_textureMode = false;
  if (result == render::RenderResult::kOk && m_pDirect3DSurfaceRender) {
    m_surfaceFormat = format;
    m_textureWidth = width;
    m_textureHeight = height;
    return true;
  }
  m_pDirect3DSurfaceRender.reset();
  VC_LOG(3, kTag, "Create m_pDirect3DSurfaceRender failed 0x%X.", static_cast<unsigned>(result));
  return false;
}

bool VCameraView::createDirect3DVertexBufferIfNeed(const platform::Rect& client) {
  namespace render = platform::render;
  if (!m_textureMode) {
    return true;
  }
  // The corners depend on the control's size and on the picture's, so a change in either makes a
  // new buffer.
  if (m_pDirect3DVertexBuffer && client.width() == m_vbWidth && client.height() == m_vbHeight &&
      m_textureWidth == m_vbPictureWidth && m_textureHeight == m_vbPictureHeight) {
    return true;
  }
  m_pDirect3DVertexBuffer.reset();
  m_vbWidth = client.width();
  m_vbHeight = client.height();
  m_vbPictureWidth = m_textureWidth;
  m_vbPictureHeight = m_textureHeight;
  int32_t result = m_pDirect3DDevice->createVertexBuffer(kQuadVertices, &m_pDirect3DVertexBuffer);
  if (result != render::RenderResult::kOk || !m_pDirect3DVertexBuffer) {
    m_pDirect3DVertexBuffer.reset();
    VC_LOG(3, kTag, "Create m_pDirect3DVertexBuffer failed 0x%X.", static_cast<unsigned>(result));
    return false;
  }
  render::Vertex* vertices = nullptr;
  result = m_pDirect3DVertexBuffer->lock(&vertices);
  if (result != render::RenderResult::kOk || vertices == nullptr) {
    VC_LOG(3, kTag, "Lock m_pDirect3DVertexBuffer failed 0x%X.", static_cast<unsigned>(result));
    // The sizes were already recorded above. A buffer left here unfilled would pass the reuse test
    // at the next frame and be drawn with undefined corners.
    m_pDirect3DVertexBuffer.reset();
    return false;
  }
  // The whole picture, scaled to fit the control; the cleared back buffer gives the bars.
  const platform::Rect fit = computeFitRect(m_vbWidth, m_vbHeight, m_vbPictureWidth, m_vbPictureHeight);
  const auto left = static_cast<float>(fit.left);
  const auto top = static_cast<float>(fit.top);
  const auto right = static_cast<float>(fit.right);
  const auto bottom = static_cast<float>(fit.bottom);
  // The corners run round the picture from the top left, as a fan needs them, each with its
  // texture coordinate. A 1920 x 1080 picture in an 800 x 600 control gives (0, 75), (800, 75),
  // (800, 525) and (0, 525).
  vertices[0] = render::Vertex{left, top, 0, 1.0f, 0xFFFFFFFF, 0, 0};
  vertices[1] = render::Vertex{right, top, 0, 1.0f, 0xFFFFFFFF, 1, 0};
  vertices[2] = render::Vertex{right, bottom, 0, 1.0f, 0xFFFFFFFF, 1, 1};
  vertices[3] = render::Vertex{left, bottom, 0, 1.0f, 0xFFFFFFFF, 0, 1};
  m_pDirect3DVertexBuffer->unlock();
  return true;
}

// Draws a BGR24 frame without Direct3D: it is scaled into a memory bitmap of the control's size,
// which then goes to the control in one piece.
void VCameraView::updateByRgbFrame(const AVFrame* frame) {
  if (!m_pBitmapInfo) {
    m_pBitmapInfo = std::make_unique<BitmapInfo>();
  }
  m_pBitmapInfo->width = frame->width;
  // A negative height marks rows stored from the top down, as in a Windows bitmap header. The
  // stretch call below negates it again, so 1080 is stored as -1080 and passed as 1080.
  m_pBitmapInfo->height = -frame->height;
  m_pBitmapInfo->lineSize = frame->linesize[0];

  platform::WindowSystem& windows = platform::windowSystem();
  platform::Rect client;
  if (m_preview.window() == nullptr || !windows.getClientRect(m_preview.window(), &client)) {
    VC_LOG(3, kTag, "updateByRgbFrame pDC is null.");
    return;
  }
  // Made again when the control's size changed, so that the picture always fills the control.
  if (!m_hMemBitmap) {
    m_hMemBitmap = std::make_unique<platform::render::Bitmap>(client.width(), client.height());
  } else if (m_hMemBitmap->width() != client.width() || m_hMemBitmap->height() != client.height()) {
    m_hMemBitmap->reset(client.width(), client.height());
  }
  // The whole picture in the control's middle, black around it.
  const platform::Rect fit = computeFitRect(client.width(), client.height(), frame->width, frame->height);
  // Only the bars are filled, as the stretch writes the pixels inside the fitted rectangle. The
  // bitmap is reused between frames, so without this an older picture of another shape would show
  // at the edges.
  m_hMemBitmap->fillOutside(fit, kBlack);
  platform::render::stretchBgr24(frame->data[0], m_pBitmapInfo->lineSize, m_pBitmapInfo->width, -m_pBitmapInfo->height,
                                 *m_hMemBitmap, fit);
  windows.drawBitmap(m_preview.window(), *m_hMemBitmap, 0, 0);
}
