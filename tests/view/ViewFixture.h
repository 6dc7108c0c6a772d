#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "LiveThreadCount.h"
#include "VCameraView.h"
#include "platform/render/Bitmap.h"
#include "platform/sys/Clock.h"
#include "platform/window/HeadlessWindowSystem.h"
#include "platform/window/WindowSystem.h"
#include "support/TestSupport.h"

// A private headless window system with a host window of a chosen size holding one VCameraView that
// follows the host window's size, as the host does.
class ViewFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto headless = std::make_unique<platform::HeadlessWindowSystem>();
    m_windows = headless.get();
    m_previous = platform::setWindowSystem(std::move(headless));
  }

  void TearDown() override {
    m_view.reset();
    // A stopped stream's thread may still be finishing; it must not outlive what it reports to.
    EXPECT_TRUE(LiveThreadCount::waitForNone(std::chrono::seconds(10)));
    if (m_parent != nullptr) {
      m_windows->destroyWindow(m_parent);
    }
    platform::setWindowSystem(std::move(m_previous));
  }

  // Creates the host window and the view inside it, both shown, and runs the first paint. The clock times
  // the view's sessions; the factory makes its WebRTC sessions.
  VCameraView& makeView(int32_t width, int32_t height,
                        platform::Clock& sessionClock = platform::SteadyClock::instance(),
                        WebRtcSession::Factory webrtcFactory = {}) {
    m_parent = m_windows->createWindow(nullptr, platform::Rect{0, 0, width, height}, nullptr);
    m_view = std::make_unique<VCameraView>(sessionClock, std::move(webrtcFactory));
    EXPECT_TRUE(m_view->create(m_parent));
    m_windows->showWindow(m_parent, true);
    m_windows->showWindow(m_view->window(), true);
    pump();
    return *m_view;
  }

  void resize(int32_t width, int32_t height) {
    m_windows->moveWindow(m_parent, 0, 0, width, height, true);
    m_windows->moveWindow(m_view->window(), 0, 0, width, height, true);
  }

  void pump() { m_windows->pumpMessages(); }

  platform::render::Bitmap capture() {
    platform::render::Bitmap shot;
    EXPECT_TRUE(m_windows->captureWindow(m_parent, &shot));
    return shot;
  }

  platform::render::SoftwareRenderScript& script() { return m_windows->renderScript(); }

  ScopedEnv m_locale{"LC_ALL", "C"};
  platform::HeadlessWindowSystem* m_windows = nullptr;
  platform::WindowHandle m_parent = nullptr;
  std::unique_ptr<VCameraView> m_view;

 private:
  std::unique_ptr<platform::WindowSystem> m_previous;
};
