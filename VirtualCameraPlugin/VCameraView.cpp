#include "VCameraView.h"

#include "PluginHostContext.h"
#include "host/HostMessages.h"
#include "host/PluginLog.h"
#include "platform/sys/Locale.h"
#include "platform/window/WindowSystem.h"

namespace {
constexpr const char* kTag = "VCameraView";
constexpr uint32_t kRtlExStyles = platform::WS_EX_LAYOUTRTL | platform::WS_EX_RTLREADING | platform::WS_EX_RIGHT;
constexpr int32_t kPlaceholderImage = 1193;

const char* textParam(uintptr_t value) { return reinterpret_cast<const char*>(value); }
}  // namespace

VCameraView::VCameraView() = default;

VCameraView::~VCameraView() { destroyWindow(); }

double VCameraView::computeScale(int32_t width, int32_t height) {
  const float sx = static_cast<float>(static_cast<double>(static_cast<float>(width)) / 576.0);
  const float sy = static_cast<float>(static_cast<double>(static_cast<float>(height)) / 324.0);
  return sx > sy ? sy : sx;
}

bool VCameraView::create(platform::WindowHandle parent) {
  platform::WindowSystem& windows = platform::windowSystem();
  platform::Rect parentRect;
  if (!windows.getWindowRect(parent, &parentRect)) {
    return false;
  }
  const int32_t width = parentRect.width();
  const int32_t height = parentRect.height();
  m_window = windows.createWindow(parent, platform::Rect{0, 0, width, height},
                                  [this](uint32_t message, uintptr_t wParam, intptr_t lParam) {
                                    return onMessage(message, wParam, lParam);
                                  });
  if (m_window == nullptr) {
    return false;
  }
  windows.showWindow(m_window, false);

  int layout = 0;
  m_isRtl = platform::localeReadingLayout(&layout) && layout == 1;
  if (m_isRtl) {
    windows.setExStyle(m_window, windows.getExStyle(m_window) | kRtlExStyles);
  }
  m_totalScale = computeScale(width, height);

  m_preview.create(m_window, platform::Rect{0, 0, width, height});
  m_preview.setImage(nullptr);
  PluginHostContext* context = hostContext();
  if (context != nullptr && context->loadHostImage() != nullptr) {
    m_preview.setImage(std::unique_ptr<platform::HostImage>(context->loadHostImage()(kPlaceholderImage, 1)));
  }
  return true;
}

void VCameraView::destroyWindow() {
  if (m_window != nullptr) {
    platform::WindowHandle window = m_window;
    m_window = nullptr;
    platform::windowSystem().destroyWindow(window);
  }
}

intptr_t VCameraView::onMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case platform::WM_ERASEBKGND:
      return 0;
    case platform::WM_DESTROY:
      m_window = nullptr;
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

intptr_t VCameraView::OnSwitchConnectType(uintptr_t /*wParam*/, intptr_t lParam) {
  m_currentService = static_cast<int32_t>(lParam);
  VC_LOG(2, kTag, "OnSwitchConnectType m_currentService %d.", m_currentService.load());
  m_windowState = 0;
  pauseOrResumeIfNeed();
  return 0;
}

intptr_t VCameraView::DisConnectCamera(const char* deviceId, int serviceNumber) {
  VC_LOG(2, kTag, "#############UserAcion#############DisConnectCamera deviceId: %s, ServiceId = %d",
         deviceId != nullptr ? deviceId : "", serviceNumber);
  return 0;
}

intptr_t VCameraView::OnConnectAction(const char* deviceId, const char* deviceName) {
  VC_LOG(2, kTag, "OnConnectAction deviceId=%s, deviceName=%s", deviceId != nullptr ? deviceId : "",
         deviceName != nullptr ? deviceName : "");
  return 0;
}

intptr_t VCameraView::OnProtocolMessage(const char* /*info*/, const char* /*text*/) { return 0; }

intptr_t VCameraView::OnServiceError(const char* /*deviceId*/, int /*messageNumber*/) { return 0; }

intptr_t VCameraView::OnDevicePairState(const char* /*deviceId*/, int /*state*/) { return 0; }

intptr_t VCameraView::OnSystemHibernate() {
  VC_LOG(2, kTag, "OnSystemHibernate");
  return 0;
}

intptr_t VCameraView::OnHostAttempt() {
  ++m_hostAttemptCount;
  return 0;
}

intptr_t VCameraView::OnShowRestore() {
  VC_LOG(2, kTag, "OnShowRestore.");
  m_windowState = 0;
  pauseOrResumeIfNeed();
  return 0;
}

intptr_t VCameraView::OnShowMin() {
  VC_LOG(2, kTag, "OnShowMin.");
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

void VCameraView::pauseOrResumeIfNeed() {
  // Without a camera engine there is nothing to pause or resume.
}
