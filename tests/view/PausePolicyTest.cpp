/*
 * Tests when the camera view decodes frames for its preview and when it asks the phone to pause or
 * resume. A plain decision table comes first, then window messages sent to a view that reaches its
 * connection only through hooks, so a fake connection can feed it a camera state and record what
 * comes out. The view asks for a resume whenever it does not pause, and the session status alone
 * decides whether that request is sent.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ViewFixture.h"

namespace {

using Decision = VCameraView::PauseDecision;

TEST(PausePolicy, DecisionTable) {
  // The two flags of a decision are decode for the preview, then pause.
  struct Case {
    int32_t windowState, service, cameraState;
    Decision decision;
  };
  // The service counts only while the window is shown: {1, 1, 0} pauses just as {1, 3, 0} does.
  const Case cases[] = {
      {0, 3, 0, {true, false}},  {0, 3, 2, {true, false}},   // shown with this service: decode, resume
      {0, 1, 0, {false, false}}, {0, 7, 2, {false, false}},  // another service shown: no preview, no pause
      {1, 3, 0, {false, true}},  {2, 3, 0, {false, true}},  {1, 1, 0, {false, true}},  // hidden, camera idle
      {1, 3, 2, {false, false}}, {2, 3, 1, {false, false}},  // hidden but an application takes video
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VCameraView::decidePauseOrResume(c.windowState, c.service, c.cameraState), c.decision)
        << c.windowState << "/" << c.service << "/" << c.cameraState;
  }
}

// The session proxy's rule in small: a pause acts only in status 6 (streaming), a resume only in status 9
// (paused). What reached the "phone" is recorded.
struct FakeConnection {
  int32_t cameraState = 0;
  int32_t sessionStatus = 6;
  std::vector<bool> decodeForPreview;
  std::vector<std::string> sent;

  // The hooks capture this object, so it must outlive their use by the view.
  VCameraView::PausePolicyHooks hooks() {
    VCameraView::PausePolicyHooks h;
    h.hasEngine = [] { return true; };
    h.cameraState = [this] { return cameraState; };
    h.setDecodeForPreview = [this](bool on) { decodeForPreview.push_back(on); };
    h.reqPauseCamera = [this] {
      // In any other status the request vanishes. Moving 6 to 8 also makes a second pause do
      // nothing.
      if (sessionStatus == 6) {
        sent.push_back("PauseCamera");
        sessionStatus = 8;
      }
    };
    h.reqResumeCamera = [this] {
      if (sessionStatus == 9) {
        sent.push_back("ResumeCamera");
        sessionStatus = 10;
      }
    };
    return h;
  }
};

}  // namespace

using ViewPausePolicy = ViewFixture;

TEST_F(ViewPausePolicy, ShowMessagesDriveTheConnection) {
  struct Case {
    const char* name;
    uint32_t message;
    int32_t lParam;  // widened to the message's intptr_t when sent
    int32_t cameraState, sessionStatus;
    bool decode;
    const char* sent;  // nullptr: nothing reaches the phone
  };
  const Case cases[] = {
      {"minimised, camera idle, streaming", 0x43D, 0, 0, 6, false, "PauseCamera"},
      {"in tray, camera idle, streaming", 0x427, 0, 0, 6, false, "PauseCamera"},
      {"minimised, camera idle, already paused", 0x43D, 0, 0, 9, false, nullptr},
      {"minimised, camera idle, still connecting", 0x43D, 0, 0, 5, false, nullptr},
      {"minimised while an application uses the camera", 0x43D, 0, 2, 6, false, nullptr},
      {"minimised, application uses the camera, paused", 0x43D, 0, 2, 9, false, "ResumeCamera"},
      {"restored while paused", 0x441, 0, 0, 9, true, "ResumeCamera"},
      {"restored while streaming", 0x441, 0, 0, 6, true, nullptr},
      {"another service shown while paused", 0x416, 1, 0, 9, false, "ResumeCamera"},
      {"this service shown while streaming", 0x416, 3, 0, 6, true, nullptr},
  };
  // One view serves all rows, so state carries over: the restored rows rely on service 3 being
  // current before any 0x416 is sent, and the 0x416 rows follow a restore.
  VCameraView& view = makeView(576, 324);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConnection connection;
    connection.cameraState = c.cameraState;
    connection.sessionStatus = c.sessionStatus;
    view.setPausePolicyHooks(connection.hooks());
    LogCapture log;
    m_windows->sendMessage(view.window(), c.message, 0, c.lParam);
    // One message makes one decision; the assertion also guards the index below.
    ASSERT_EQ(connection.decodeForPreview.size(), 1u);
    EXPECT_EQ(connection.decodeForPreview[0], c.decode);
    EXPECT_EQ(connection.sent, c.sent ? std::vector<std::string>{c.sent} : std::vector<std::string>{});
    // The log tells the decision, not the effect: the already paused row logs 1 yet sends nothing.
    const bool pause = c.message == 0x43D || c.message == 0x427 ? c.cameraState == 0 : false;
    EXPECT_TRUE(log.contains("pauseOrResumeIfNeed " + std::to_string(pause ? 1 : 0) + ", WindowState:" +
                             std::to_string(view.windowState()) + ", CameraState: " + std::to_string(c.cameraState)));
  }
  // The last row's connection is gone by now, while the view lives on until TearDown.
  view.setPausePolicyHooks({});
}

TEST_F(ViewPausePolicy, WithoutEngineShowMessagesOnlyLogAndStoreTheState) {
  VCameraView& view = makeView(576, 324);
  FakeConnection connection;
  VCameraView::PausePolicyHooks hooks = connection.hooks();
  // The other hooks keep recording, so a call made despite the missing engine would show up below.
  hooks.hasEngine = [] { return false; };
  view.setPausePolicyHooks(hooks);
  struct Case {
    uint32_t message;
    const char* line;
    int32_t state;
  };
  // Restore comes last, so its 0 is a change from the tray's 2.
  for (const Case& c :
       {Case{0x43D, "OnShowMin.", 1}, Case{0x427, "OnShowInTray.", 2}, Case{0x441, "OnShowRestore.", 0}}) {
    LogCapture log;
    EXPECT_EQ(m_windows->sendMessage(view.window(), c.message, 0, 0), 0);
    EXPECT_TRUE(log.contains(c.line));
    EXPECT_FALSE(log.contains("pauseOrResumeIfNeed"));
    EXPECT_EQ(view.windowState(), c.state);
  }
  EXPECT_TRUE(connection.decodeForPreview.empty());
  EXPECT_TRUE(connection.sent.empty());
}
