/*
 * Checks how the phone's camera status and camera list are turned from JSON into plain fields.
 * Each text is parsed into a CJSonObject, the data class reads it in its constructor, and the test
 * compares the resulting fields. Much of the weight lies on what happens when a member is missing
 * or has the wrong type, since the two classes use different defaults. LogCapture shows whether
 * the fallback for older peers was reported.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProtocolCameraStatusData.h"
#include "json/CJSonObject.h"
#include "protocol/ProtocolCameraDevicesData.h"
#include "support/TestSupport.h"

namespace {

// Compared letter for letter with the logged line, so it has to change together with the code that
// logs it.
constexpr const char* kOlderPeerLine = "ProtocolCameraStatusData oler VexaCameraDesktop do NOT have states array";

// Returns the object it was given, so that parsing fits inside a constructor argument; the caller
// keeps the object alive.
CJSonObject& document(CJSonObject& json, const std::string& text) {
  EXPECT_TRUE(json.Parse(text)) << text;
  return json;
}

ProtocolCameraStatusData status(const std::string& text) {
  // Ends with this call, so the returned status must hold its own values and not refer back to the
  // document.
  CJSonObject json;
  return ProtocolCameraStatusData(document(json, text));
}

TEST(ProtocolCameraStatusData, OneFeatureLeavesEveryOtherAtItsDefault) {
  LogCapture log;
  const ProtocolCameraStatusData s = status(R"({"cameraId":0,"flash":{"ability":1,"state":1}})");
  EXPECT_EQ(s.m_cameraId, 0);
  EXPECT_EQ(s.m_flashAbility, 1);
  EXPECT_TRUE(s.m_flashState);
  for (int32_t ability : {s.m_muteAbility, s.m_angleAbility, s.m_zoomAbility, s.m_trackingAbility, s.m_blurAbility,
                          s.m_muteLoopAbility}) {
    EXPECT_EQ(ability, 0);
  }
  EXPECT_FALSE(s.m_muteState || s.m_trackingState || s.m_blurState || s.m_loopEnable || s.m_captureEnable);
  // The one maximum that starts at 1 and not 0.
  EXPECT_EQ(s.m_blurMax, 1);
  EXPECT_EQ(s.angleStateCount(), 0);
  // No angle feature at all is not the older-peer case: the line belongs to an angle member
  // without a list.
  EXPECT_FALSE(log.contains(kOlderPeerLine));

  const ProtocolCameraStatusData empty = status("{}");
  // -1 keeps a missing id apart from camera 0, which is a real id.
  EXPECT_EQ(empty.m_cameraId, -1);
  EXPECT_EQ(empty.m_blurMax, 1);
}

TEST(ProtocolCameraStatusData, ReadsEveryFeatureWithCaseInsensitiveNames) {
  const ProtocolCameraStatusData s =
      status(R"({"CAMERAID":1,"flash":{"ability":2,"state":2},"Angle":{"ability":1,"state":2,"states":[0,2,4]},)"
             R"("zoom":{"ability":1,"state":20,"max":80},"mute":{"ability":1,"state":1},)"
             R"("tracking":{"ability":1,"state":1,"sensitivity":3,"size":2},)"
             R"("blur":{"ability":1,"state":1.0,"strength":40,"max":100},)"
             R"("mute_loop":{"ability":1,"loop_enable":1,"capture_enable":1}})");
  EXPECT_EQ(s.m_cameraId, 1);
  EXPECT_EQ(s.m_flashAbility, 2);
  EXPECT_FALSE(s.m_flashState);  // only exactly 1 is on
  EXPECT_EQ(s.m_angleAbility, 1);
  EXPECT_EQ(s.m_angleState, 2);
  EXPECT_EQ(s.m_angleStates, (std::vector<int32_t>{0, 2, 4}));
  EXPECT_EQ(s.m_zoomState, 20);
  EXPECT_EQ(s.m_zoomMax, 80);
  EXPECT_TRUE(s.m_muteState);
  EXPECT_TRUE(s.m_trackingState);
  EXPECT_EQ(s.m_trackingSensitivity, 3);
  EXPECT_EQ(s.m_trackingSize, 2);
  EXPECT_TRUE(s.m_blurState);  // 1.0 truncates to 1
  EXPECT_EQ(s.m_blurStrength, 40);
  EXPECT_EQ(s.m_blurMax, 100);
  EXPECT_EQ(s.m_muteLoopAbility, 1);
  EXPECT_TRUE(s.m_loopEnable);
  EXPECT_TRUE(s.m_captureEnable);
}

TEST(ProtocolCameraStatusData, AngleStatesFromTheListOrTheOlderPeerDefault) {
  struct Case {
    const char* text;
    std::vector<int32_t> states;
    bool olderPeerLine;
  };
  // The default 0, 1, 2 applies only when "states" is absent. A "states" that is present but no
  // array gives an empty list without a log line. Within a list each element keeps its place: 1.9
  // is cut to 1, the string, the boolean and the object each become 0, and -3 stays.
  const Case cases[] = {
      {R"({"angle":{"ability":1,"state":1}})", {0, 1, 2}, true},
      {R"({"angle":5})", {0, 1, 2}, true},  // not an object: no list either
      {R"({"angle":{"states":"0,1"}})", {}, false},
      {R"({"angle":{"states":[]}})", {}, false},
      {R"({"angle":{"states":[1.9,"x",true,{"a":[1,2]},-3]}})", {1, 0, 0, 0, -3}, false},
      {R"({"zoom":{"ability":1}})", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    EXPECT_EQ(status(c.text).m_angleStates, c.states);
    EXPECT_EQ(log.contains(kOlderPeerLine), c.olderPeerLine);
    if (c.olderPeerLine) {
      // An assertion that stops the test, because the next lines index the first entry.
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines()[0].level, 3);
      EXPECT_EQ(log.lines()[0].tag, "ProtocolCameraStatusData");
    }
  }
}

TEST(ProtocolCameraStatusData, FeatureWithoutNumbersKeepsDefaultsAndACopyIsDeep) {
  // Strings and booleans are not converted: "1", true and "9" all leave the defaults in place.
  ProtocolCameraStatusData s = status(R"({"flash":{"ability":"1","state":true},"blur":{"max":"9"}})");
  EXPECT_EQ(s.m_flashAbility, 0);
  EXPECT_FALSE(s.m_flashState);
  EXPECT_EQ(s.m_blurMax, 1);

  s = status(R"({"angle":{"states":[3,4]}})");
  ProtocolCameraStatusData copy = s;
  // Changed after the copy was made; had the two shared one list, the copy would show 9.
  s.m_angleStates[0] = 9;
  EXPECT_EQ(copy.m_angleStates, (std::vector<int32_t>{3, 4}));
}

TEST(ProtocolCameraDevicesData, ReadsTheIdsOfAnArrayOnly) {
  struct Case {
    const char* text;
    std::vector<int32_t> ids;
  };
  // Each array element yields one id, and 0 stands in where none can be read: an empty object, a
  // bare 3, the string "2" or a nested array. 2.5 is cut to 2, and the brackets and comma inside
  // "a,b]}" must not be taken for structure. An object at the top level gives no ids.
  const Case cases[] = {
      {R"([{"cameraId":0},{"cameraId":1}])", {0, 1}},
      {R"([{"CameraId":7},{}])", {7, 0}},
      {R"([{"name":"back"}])", {0}},
      {R"([3,{"cameraId":"2"},[{"cameraId":5}],{"cameraId":2.5,"x":"a,b]}"}])", {0, 0, 0, 2}},
      {R"({"cameraId":0})", {}},
      {R"([])", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CJSonObject json;
    const ProtocolCameraDevicesData devices(document(json, c.text));
    EXPECT_EQ(devices.m_cameraIds, c.ids);
    EXPECT_EQ(devices.count(), static_cast<int32_t>(c.ids.size()));
  }
}

TEST(ProtocolCameraDevicesData, ALongListIsReadInOrder) {
  // A phone's list could be as long as a host line allows; it must be read in one pass, not element by index.
  constexpr int kCount = 100000;
  std::string text = "[";
  for (int i = 0; i < kCount; ++i) {
    // The comma goes before each element except the first, as JSON allows none at the end.
    text += (i == 0 ? "" : ",") + std::string(R"({"cameraId":)") + std::to_string(i) + "}";
  }
  text += "]";
  CJSonObject json;
  const ProtocolCameraDevicesData devices(document(json, text));
  // Stops the test on a wrong count, since the lines below index into the list.
  ASSERT_EQ(devices.count(), kCount);
  EXPECT_EQ(devices.m_cameraIds.front(), 0);
  // Id and position are equal by construction, so a skipped or reordered element shows up here.
  EXPECT_EQ(devices.m_cameraIds[54321], 54321);
  EXPECT_EQ(devices.m_cameraIds.back(), kCount - 1);
}

}  // namespace
