#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/window/WindowTypes.h"
#include "ui/CXImageView.h"

// The plug-in's window inside the host and its composition root. Host messages arrive on the window
// thread; reports from sessions and the engine may arrive on their threads.
class VCameraView {
 public:
  static constexpr int kReferenceWidth = 576;
  static constexpr int kReferenceHeight = 324;

  VCameraView();
  ~VCameraView();
  VCameraView(const VCameraView&) = delete;
  VCameraView& operator=(const VCameraView&) = delete;

  // Creates the window as a hidden child of the parent, sized to it. False when the parent is unknown.
  bool create(platform::WindowHandle parent);
  void destroyWindow();
  platform::WindowHandle window() const { return m_window; }

  // Routes a window message to its handler.
  intptr_t onMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);

  // Host message handlers.
  intptr_t OnSwitchConnectType(uintptr_t wParam, intptr_t lParam);
  intptr_t DisConnectCamera(const char* deviceId, int serviceNumber);
  intptr_t OnConnectAction(const char* deviceId, const char* deviceName);
  intptr_t OnProtocolMessage(const char* info, const char* text);
  intptr_t OnServiceError(const char* deviceId, int messageNumber);
  intptr_t OnDevicePairState(const char* deviceId, int state);
  intptr_t OnSystemHibernate();
  intptr_t OnHostAttempt();
  intptr_t OnShowRestore();
  intptr_t OnShowMin();
  intptr_t OnShowInTray();

  // The window's scale against the reference size, as the classic single-precision arithmetic gives it.
  static double computeScale(int32_t width, int32_t height);

  double totalScale() const { return m_totalScale; }
  bool isRtl() const { return m_isRtl; }
  int32_t windowState() const { return m_windowState; }
  int32_t currentService() const { return m_currentService; }
  int32_t hostAttemptCount() const { return m_hostAttemptCount; }
  CXImageView& preview() { return m_preview; }

 private:
  void pauseOrResumeIfNeed();

  platform::WindowHandle m_window = nullptr;
  CXImageView m_preview;
  double m_totalScale = 1.0;
  bool m_isRtl = false;
  std::atomic<int32_t> m_windowState{0};
  std::atomic<int32_t> m_currentService{3};
  int32_t m_hostAttemptCount = 0;
};
