// Every camera control of the version-1 session: sent when the phone's camera status has its ability at 1,
// dropped with a log line otherwise, and before the first camera status.
#include <gtest/gtest.h>

#include <functional>

#include "ScriptedPhone.h"

namespace {

using namespace wire;
using R = ScriptedPhone::Report;

struct Control {
  const char* name;
  const char* feature;  // the camera status member whose "ability" the control needs
  std::function<void(VideoSrcServerV1&)> request;
  const char* sent;
};

const std::vector<Control> kControls = {
    {"reqSwitchFlash", "flash", [](VideoSrcServerV1& s) { s.reqSwitchFlash(); }, R"({"ver":"1","cmd":7})"},
    {"reqSwitchMuteUnmute", "mute", [](VideoSrcServerV1& s) { s.reqSwitchMuteUnmute(); }, R"({"ver":"1","cmd":6})"},
    {"reqSwitchSmartFreeze", "mute_loop", [](VideoSrcServerV1& s) { s.reqSwitchSmartFreeze(); },
     R"({"ver":"1","cmd":16,"data":{"loop_toggle":1}})"},
    {"reqStartSmartFreezeRecording", "mute_loop", [](VideoSrcServerV1& s) { s.reqStartSmartFreezeRecording(); },
     R"({"ver":"1","cmd":16,"data":{"capture_enable":1}})"},
    {"reqStopSmartFreezeRecording", "mute_loop", [](VideoSrcServerV1& s) { s.reqStopSmartFreezeRecording(); },
     R"({"ver":"1","cmd":16,"data":{"capture_enable":0}})"},
    {"reqChangeAngle", "angle", [](VideoSrcServerV1& s) { s.reqChangeAngle(90); },
     R"({"ver":"1","cmd":8,"data":{"state":90}})"},
    {"reqChangeZoom", "zoom", [](VideoSrcServerV1& s) { s.reqChangeZoom(3); },
     R"({"ver":"1","cmd":9,"data":{"state":3}})"},
    {"reqChangeBlue", "blur", [](VideoSrcServerV1& s) { s.reqChangeBlue(-7); },
     R"({"ver":"1","cmd":15,"data":{"state":-7}})"},
    {"reqChangeSubjectTracking", "tracking", [](VideoSrcServerV1& s) { s.reqChangeSubjectTracking(1, 2, 1); },
     R"({"ver":"1","cmd":10,"data":{"state":1,"sensitivity":2,"size":1}})"},
};

// A streaming session whose phone has sent no camera status yet.
class CameraControl : public ::testing::Test {
 protected:
  void SetUp() override {
    play(m_phone, {
                      {Step::PHONE_SAYS, kPhoneOpens, {kOurAnswer}, {R{VIDEO_SRC_SER_STATUS_CONNECTED, 0}}},
                      {Step::PHONE_SAYS, kSrtpAnnouncement, {}, {R{VIDEO_SRC_SER_STATUS_STREAM_STARTING, 0}}},
                      {Step::DECODER_RUNS, "", {}, {R{VIDEO_SRC_SER_STATUS_STREAMING, 0}}},
                  });
    m_session = m_phone.proxy().videoSrcServer();
    ASSERT_TRUE(m_session);
  }

  void cameraStatus(const std::string& data) { m_phone.say(R"({"ver":"1","cmd":5,"data":)" + data + "}"); }

  ScriptedPhone m_phone;
  std::shared_ptr<VideoSrcServerV1> m_session;
};

TEST_F(CameraControl, EachControlNeedsItsAbility) {
  for (const Control& control : kControls) {
    SCOPED_TRACE(control.name);
    cameraStatus(std::string(R"({"cameraId":0,")") + control.feature + R"(":{"ability":1}})");
    control.request(*m_session);
    EXPECT_EQ(m_phone.takeSent(), (std::vector<std::string>{std::string("A ") + control.sent}));

    // Any value but 1 means not now; the value is logged.
    cameraStatus(std::string(R"({"cameraId":0,")") + control.feature + R"(":{"ability":2}})");
    control.request(*m_session);
    EXPECT_TRUE(m_phone.takeSent().empty());
    EXPECT_TRUE(m_phone.host().logContains(std::string(control.name) + " while the ability is 2"));

    // Another feature's ability does not count.
    const char* other = std::string(control.feature) == "flash" ? "zoom" : "flash";
    cameraStatus(std::string(R"({"cameraId":0,")") + other + R"(":{"ability":1}})");
    control.request(*m_session);
    EXPECT_TRUE(m_phone.takeSent().empty());
    EXPECT_TRUE(m_phone.host().logContains(std::string(control.name) + " while the ability is 0"));
  }
}

TEST_F(CameraControl, NothingGoesOutBeforeTheFirstCameraStatusButTheCameraSwitch) {
  for (const Control& control : kControls) {
    SCOPED_TRACE(control.name);
    control.request(*m_session);
    EXPECT_TRUE(m_phone.host().logContains(std::string(control.name) + " while m_cameraStatuses is null"));
  }
  m_session->reqSwitchAngle();
  EXPECT_TRUE(m_phone.host().logContains("reqSwitchAngle while the statuses did not synced"));
  EXPECT_TRUE(m_phone.takeSent().empty());

  // Every phone can switch cameras: no ability is checked.
  m_session->reqSwitchCamera();
  EXPECT_EQ(m_phone.takeSent(), (std::vector<std::string>{R"(A {"ver":"1","cmd":4})"}));
}

TEST_F(CameraControl, SwitchAngleStepsToTheNextOfferedAngle) {
  struct Case {
    const char* angle;  // the camera status "angle" member
    const char* sent;   // null when nothing may go out
  };
  const std::vector<Case> cases = {
      {R"({"ability":1,"state":90,"states":[0,90,180]})", R"(A {"ver":"1","cmd":8,"data":{"state":180}})"},
      {R"({"ability":1,"state":180,"states":[0,90,180]})", R"(A {"ver":"1","cmd":8,"data":{"state":0}})"},
      // Not in the list: counts as the first entry.
      {R"({"ability":1,"state":45,"states":[0,90,180]})", R"(A {"ver":"1","cmd":8,"data":{"state":90}})"},
      {R"({"ability":1,"state":7,"states":[7]})", R"(A {"ver":"1","cmd":8,"data":{"state":7}})"},
      // Older phones send no list: the states 0, 1, 2 stand in.
      {R"({"ability":1,"state":2})", R"(A {"ver":"1","cmd":8,"data":{"state":0}})"},
      {R"({"ability":1,"state":0,"states":[]})", nullptr},
      {R"({"ability":0,"state":0,"states":[0,90]})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    cameraStatus(std::string(R"({"angle":)") + c.angle + "}");
    m_session->reqSwitchAngle();
    EXPECT_EQ(m_phone.takeSent(), c.sent != nullptr ? std::vector<std::string>{c.sent} : std::vector<std::string>{});
  }
  EXPECT_TRUE(m_phone.host().logContains("reqSwitchAngle while the ability is 0"));
}

}  // namespace
