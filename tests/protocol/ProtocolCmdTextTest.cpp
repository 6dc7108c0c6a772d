/*
 * Pins both directions of the command text: buildProtocolCmdText turns a ProtocolCmd into JSON,
 * and parseProtocolCmd turns JSON into a ProtocolCmd or null. The two accept different commands,
 * so sending and receiving have separate tables, and only the error report is taken round the full
 * circle. A received command owns a body whose type follows from its code and is reached through
 * dataAs. Refused text is printed to standard output, which the tests capture to check that it
 * stays on one line and shows no key.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ProtocolCameraStatusData.h"
#include "ProtocolRtspStartedData.h"
#include "protocol/ProtocolCameraDevicesData.h"
#include "protocol/ProtocolCmd.h"
#include "protocol/ProtocolCmdText.h"
#include "protocol/ProtocolErrorStatusData.h"
#include "protocol/ProtocolHandshakingData.h"
#include "protocol/ProtocolMutLoopData.h"
#include "protocol/ProtocolRequestChangeAngleData.h"
#include "protocol/ProtocolRequestChangeBlueData.h"
#include "protocol/ProtocolRequestChangeSubjectTrackingData.h"
#include "protocol/ProtocolRequestChangeZoomData.h"
#include "protocol/ProtocolSrtpPortData.h"
#include "protocol/ProtocolWebRTCData.h"

namespace {

using Code = ProtocolCmdCode;

// A null body stands for a command without a "data" member.
struct SentCase {
  const char* name;
  Code code;
  std::shared_ptr<ProtocolData> body;  // shared only so that the table can be copied
  const char* text;
};

// Every command the plug-in sends, with its exact wire text: the protocol's documentation by example.
std::vector<SentCase> sentCases() {
  using H = ProtocolHandshakingData;
  // Shows which values are left out of the text. In the handshake, port -1 and 0, isReply -1 and
  // media format 0 vanish, but supportedWebRTC 0 is written. For smart freeze a toggle of 0 and a
  // capture of -1 vanish, while a capture of 0 is sent because it means stop. An error with
  // command -1 has no "cmd" inside its data. The session id 9417886175 does not fit in 32 bits and
  // must still come out as a whole number.
  return {
      {"open handshake", Code::Handshaking, std::make_shared<H>(1, 1, 1, 0, -1, 3, 1),
       R"({"ver":"1","cmd":0,"data":{"minL":1,"maxL":1,"heartbeat":1,"isReply":0,"supportedMediaFormat":3,"supportedWebRTC":1}})"},
      {"answer handshake", Code::Handshaking, std::make_shared<H>(1, 1, 1, 1, 50000, 1, 1),
       R"({"ver":"1","cmd":0,"data":{"minL":1,"maxL":1,"heartbeat":1,"port":50000,"isReply":1,"supportedMediaFormat":1,"supportedWebRTC":1}})"},
      {"handshake port 0, mask 0, isReply -1", Code::Handshaking, std::make_shared<H>(1, 1, 1, -1, 0, 0, 0),
       R"({"ver":"1","cmd":0,"data":{"minL":1,"maxL":1,"heartbeat":1,"supportedWebRTC":0}})"},
      {"start stream", Code::StartRtsp, std::make_shared<ProtocolSrtpPortData>(40000),
       R"({"ver":"1","cmd":1,"data":{"port":40000}})"},
      {"stop", Code::Stop, nullptr, R"({"ver":"1","cmd":2})"},
      {"camera list request", Code::CameraDevices, nullptr, R"({"ver":"1","cmd":3})"},
      {"switch camera", Code::SwitchCamera, nullptr, R"({"ver":"1","cmd":4})"},
      {"camera status request", Code::CameraStatus, nullptr, R"({"ver":"1","cmd":5})"},
      {"mute", Code::SwitchMuteUnmute, nullptr, R"({"ver":"1","cmd":6})"},
      {"flash", Code::SwitchFlash, nullptr, R"({"ver":"1","cmd":7})"},
      {"angle", Code::ChangeAngle, std::make_shared<ProtocolRequestChangeAngleData>(1),
       R"({"ver":"1","cmd":8,"data":{"state":1}})"},
      {"zoom", Code::ChangeZoom, std::make_shared<ProtocolRequestChangeZoomData>(2),
       R"({"ver":"1","cmd":9,"data":{"state":2}})"},
      {"tracking on", Code::ChangeSubjectTracking,
       std::make_shared<ProtocolRequestChangeSubjectTrackingData>(true, 2, 1),
       R"({"ver":"1","cmd":10,"data":{"state":1,"sensitivity":2,"size":1}})"},
      {"tracking off", Code::ChangeSubjectTracking,
       std::make_shared<ProtocolRequestChangeSubjectTrackingData>(false, -3, 0),
       R"({"ver":"1","cmd":10,"data":{"state":0,"sensitivity":-3,"size":0}})"},
      {"pause", Code::PauseCamera, nullptr, R"({"ver":"1","cmd":11})"},
      {"resume", Code::ResumeCamera, std::make_shared<ProtocolSrtpPortData>(51234),
       R"({"ver":"1","cmd":12,"data":{"port":51234}})"},
      {"heartbeat", Code::Heartbeat, nullptr, R"({"ver":"1","cmd":13})"},
      {"blur", Code::ChangeBlue, std::make_shared<ProtocolRequestChangeBlueData>(3),
       R"({"ver":"1","cmd":15,"data":{"state":3}})"},
      {"smart freeze toggle", Code::MutLoop, std::make_shared<ProtocolMutLoopData>(1, -1),
       R"({"ver":"1","cmd":16,"data":{"loop_toggle":1}})"},
      {"smart freeze record start", Code::MutLoop, std::make_shared<ProtocolMutLoopData>(0, 1),
       R"({"ver":"1","cmd":16,"data":{"capture_enable":1}})"},
      {"smart freeze record stop", Code::MutLoop, std::make_shared<ProtocolMutLoopData>(0, 0),
       R"({"ver":"1","cmd":16,"data":{"capture_enable":0}})"},
      {"webrtc answer", Code::WebRTCAnswer,
       std::make_shared<ProtocolWebRTCData>(ProtocolWebRTCData::kSessionId, "answer", "v=0\r\na=\"x\""),
       R"({"ver":"1","cmd":17,"data":{"sessionId":9417886175,"type":"answer","webRTCData":"v=0\r\na=\"x\""}})"},
      {"webrtc candidate", Code::WebRTCICECandidate,
       std::make_shared<ProtocolWebRTCData>(ProtocolWebRTCData::kSessionId, "candidate",
                                            "candidate:1 1 UDP 1 h 5 typ host"),
       R"({"ver":"1","cmd":18,"data":{"sessionId":9417886175,"type":"candidate","webRTCData":"candidate:1 1 UDP 1 h 5 typ host"}})"},
      {"webrtc without texts", Code::WebRTCAnswer,
       std::make_shared<ProtocolWebRTCData>(ProtocolWebRTCData::kSessionId, std::nullopt, std::nullopt),
       R"({"ver":"1","cmd":17,"data":{"sessionId":9417886175}})"},
      {"error for a command", Code::ErrorStatus, std::make_shared<ProtocolErrorStatusData>(4, 9),
       R"({"ver":"1","cmd":65535,"data":{"code":4,"cmd":9}})"},
      {"error without command", Code::ErrorStatus, std::make_shared<ProtocolErrorStatusData>(3, -1),
       R"({"ver":"1","cmd":65535,"data":{"code":3}})"},
  };
}

// The table holds shared bodies; a command owns its body, so each case gets its own copy through the wire.
class NonOwningBody : public ProtocolData {
 public:
  // Keeps a bare pointer, so the wrapped body must outlive this object.
  explicit NonOwningBody(const ProtocolData* body) : m_pBody(body) {}
  // Forwards to the real body, so the text under test is still made by the real type.
  std::unique_ptr<CJSonObject> toJson() const override { return m_pBody->toJson(); }

 private:
  const ProtocolData* m_pBody;
};

TEST(ProtocolCmdText, BuildsTheExactWireTextOfEverySentCommand) {
  // The table returned by sentCases lives until the loop ends, which keeps the bodies behind the
  // bare pointers valid.
  for (const SentCase& c : sentCases()) {
    SCOPED_TRACE(c.name);
    // Stays null for commands without a body, and the builder must then write no "data".
    std::unique_ptr<ProtocolData> body;
    if (c.body) {
      body = std::make_unique<NonOwningBody>(c.body.get());
    }
    // The command takes over the wrapper only; the body itself stays with the table.
    const ProtocolCmd cmd(c.code, std::move(body));
    EXPECT_EQ(cmd.version(), "1");
    // Compared as plain text, so the order of the members counts as well as their values.
    EXPECT_EQ(buildProtocolCmdText(cmd), c.text);
  }
}

// hasBody tells whether the command must come back with a body object, which depends on its code
// and not on whether the text has "data".
struct ReceivedCase {  // NOLINT(clang-analyzer-optin.performance.Padding): a small table, fields in reading order
  const char* text;
  Code code;
  const char* version;
  bool hasBody;
};

TEST(ProtocolCmdText, ParsesTheAcceptedCommandsWithVersionAndBodyKind) {
  // A missing or numeric version reads as "1", while "7" is kept as sent. A code of 2.9 is cut to
  // 2. Command 14 gets no body although it brings data, whereas 1 and 3 get one without any data
  // and 5 gets one from an array.
  const ReceivedCase cases[] = {
      {R"({"ver":"1","cmd":13})", Code::Heartbeat, "1", false},
      {R"({"VER":"1","Cmd":13})", Code::Heartbeat, "1", false},
      {R"({"cmd":2})", Code::Stop, "1", false},
      {R"({"ver":"","cmd":2})", Code::Stop, "1", false},
      {R"({"ver":2,"cmd":2})", Code::Stop, "1", false},
      {R"({"ver":"7","cmd":2.9})", Code::Stop, "7", false},
      {R"({"ver":"1","cmd":14,"data":{"x":1}})", Code::SwitchToWebcamTab, "1", false},
      {R"({"ver":"1","cmd":0,"data":{"minL":1,"maxL":2}})", Code::Handshaking, "1", true},
      {R"({"ver":"1","cmd":1})", Code::StartRtsp, "1", true},
      {R"({"ver":"1","cmd":3})", Code::CameraDevices, "1", true},
      {R"({"ver":"1","cmd":5,"data":[]})", Code::CameraStatus, "1", true},
      {R"({"ver":"1","cmd":65535,"data":{"code":3}})", Code::ErrorStatus, "1", true},
  };
  for (const ReceivedCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::unique_ptr<ProtocolCmd> cmd = parseProtocolCmd(c.text);
    // Stops here on a refused command, because the lines below dereference it.
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->cmd(), c.code);
    EXPECT_EQ(cmd->version(), c.version);
    EXPECT_EQ(cmd->data() != nullptr, c.hasBody);
  }
}

TEST(ProtocolCmdText, GivesEachAcceptedCodeItsBodyType) {
  // The temporary command lives until the end of the statement, long enough to compare the pointer
  // into it with null.
  EXPECT_NE(parseProtocolCmd(R"({"cmd":0})")->dataAs<ProtocolHandshakingData>(), nullptr);
  EXPECT_NE(parseProtocolCmd(R"({"cmd":1})")->dataAs<ProtocolRtspStartedData>(), nullptr);
  EXPECT_NE(parseProtocolCmd(R"({"cmd":3})")->dataAs<ProtocolCameraDevicesData>(), nullptr);
  EXPECT_NE(parseProtocolCmd(R"({"cmd":5})")->dataAs<ProtocolCameraStatusData>(), nullptr);
  EXPECT_NE(parseProtocolCmd(R"({"cmd":65535})")->dataAs<ProtocolErrorStatusData>(), nullptr);

  // No "data": the body is built from nothing and every member takes its default.
  const auto devices = parseProtocolCmd(R"({"ver":"1","cmd":3})");
  // Unlike a bare null check, this shows that the body built without data can be used and is
  // empty.
  EXPECT_EQ(devices->dataAs<ProtocolCameraDevicesData>()->count(), 0);
  const auto error = parseProtocolCmd(R"({"ver":"1","cmd":65535,"data":{"code":3}})");
  EXPECT_EQ(error->dataAs<ProtocolErrorStatusData>()->m_code, 3);
  // -1 says that the report names no command; 0 could not, being the handshake's code.
  EXPECT_EQ(error->dataAs<ProtocolErrorStatusData>()->m_cmd, -1);
}

TEST(ProtocolCmdText, ReportsUnknownCommandsOnStandardOutputAndMakesNone) {
  // Codes 4, 6, 12, 15 and 18 exist but are only sent, so receiving them counts as unknown. The
  // rest are codes outside the known values, codes of the wrong type, and texts that are not an
  // object with a code.
  const char* cases[] = {
      R"({"ver":"1","cmd":"5"})",  // the code as a string
      R"({"ver":"1","cmd":4})",
      R"({"ver":"1","cmd":6})",
      R"({"ver":"1","cmd":12})",
      R"({"ver":"1","cmd":15})",
      R"({"ver":"1","cmd":18})",
      R"({"ver":"1","cmd":70000})",
      R"({"ver":"1","cmd":-1})",
      R"({"ver":"1","cmd":-65535})",
      R"({"ver":"1","cmd":true})",
      R"({"ver":"1"})",
      "not json",
      "",
      R"([13])",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // Capturing starts just before the call and ends before the checks, so that the output of a
    // failed check is not swallowed or compared.
    testing::internal::CaptureStdout();
    const std::unique_ptr<ProtocolCmd> cmd = parseProtocolCmd(text);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(cmd, nullptr);
    // The refused text follows the prefix unchanged, as none of these cases holds a control
    // character or a key.
    EXPECT_EQ(out, std::string("ProtocolCmd unknown cmd:") + text + "\n");
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(parseProtocolCmd(nullptr), nullptr);
  // A null text is reported like an empty one: the prefix and the line end alone.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ProtocolCmd unknown cmd:\n");
}

TEST(ProtocolCmdText, UnknownCommandReportStaysOneLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"a\n{\"link\":\"connected\",\"deviceId\":\"FORGED-PHONE\"}\nb",
       R"(a\n{"link":"connected","deviceId":"FORGED-PHONE"}\nb)"},
      {"\x1b[2J\r\tx\x7f\x01", R"(\u001b[2J\r\tx\u007f\u0001)"},
  };
  for (const auto& [text, printed] : cases) {
    SCOPED_TRACE(printed);
    testing::internal::CaptureStdout();
    EXPECT_EQ(parseProtocolCmd(text), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("ProtocolCmd unknown cmd:") + printed + "\n");
  }
}

TEST(ProtocolCmdText, UnknownCommandReportDoesNotShowAKey) {
  testing::internal::CaptureStdout();
  // The code is given as a string, which makes the command unknown and so sends the whole text,
  // key included, through the report.
  EXPECT_EQ(parseProtocolCmd(R"({"cmd":"1","data":{"key":"c2VjcmV0a2V5"}})"), nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("c2VjcmV0a2V5"), std::string::npos) << out;
  // The start of the text must survive, so leaving out the whole report would not pass.
  EXPECT_NE(out.find("ProtocolCmd unknown cmd:{\"cmd\":\"1\""), std::string::npos) << out;
}

TEST(ProtocolCmdText, ReceivedHandshakeAndErrorTakeTheirDefaults) {
  // The fields after data are the expected values, in the order in which the loop compares them.
  struct Case {
    const char* data;
    int32_t minL, maxL, heartbeat, lite, isReply;
  };
  // A missing number reads as 0, except isReply, where -1 means absent. In the third case MINL 1.7
  // matches minL and is cut to 1, maxL is missing and gives 0, and the boolean isReply stays at
  // -1.
  const Case cases[] = {
      {R"({"minL":1,"maxL":2})", 1, 2, 0, 0, -1},
      {R"({"minL":1,"maxL":1,"heartbeat":1,"lite":1,"isReply":1})", 1, 1, 1, 1, 1},
      {R"({"isReply":true,"heartbeat":"1","MINL":1.7})", 1, 0, 0, 0, -1},  // booleans and strings are not numbers
      // What a received handshake never carries stays at "not present".
      {R"({"minL":1,"maxL":1,"port":5000,"supportedMediaFormat":3,"supportedWebRTC":1})", 1, 1, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    // Wraps the case's data in a handshake. The joined string is gone after this statement, so the
    // command must not depend on it.
    const auto cmd = parseProtocolCmd((std::string(R"({"ver":"1","cmd":0,"data":)") + c.data + "}").c_str());
    // Points into cmd, which has to stay alive as long as the body is used.
    const auto* body = cmd->dataAs<ProtocolHandshakingData>();
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->m_minL, c.minL);
    EXPECT_EQ(body->m_maxL, c.maxL);
    EXPECT_EQ(body->m_heartbeat, c.heartbeat);
    EXPECT_EQ(body->m_lite, c.lite);
    EXPECT_EQ(body->m_isReply, c.isReply);
    // The same for each case, including the last one, whose text does carry a port, a format mask
    // and a WebRTC flag.
    EXPECT_EQ(body->m_port, -1);
    EXPECT_EQ(body->m_supportedMediaFormat, 0);
    EXPECT_EQ(body->m_supportedWebRTC, 0);
  }

  struct ErrorCase {
    const char* data;
    int32_t code, cmd;
  };
  // A missing cmd gives -1, but one that is present as a string gives 0; code is 0 when missing.
  const ErrorCase errors[] = {
      {R"({"code":3})", 3, -1},
      {R"({"code":1,"cmd":9})", 1, 9},
      {R"({"code":1,"cmd":"9"})", 1, 0},  // present but not a number
      {R"({})", 0, -1},
  };
  for (const ErrorCase& c : errors) {
    SCOPED_TRACE(c.data);
    const auto cmd = parseProtocolCmd((std::string(R"({"cmd":65535,"data":)") + c.data + "}").c_str());
    const auto* body = cmd->dataAs<ProtocolErrorStatusData>();
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->m_code, c.code);
    EXPECT_EQ(body->m_cmd, c.cmd);
  }
}

TEST(ProtocolCmdText, ABuiltErrorReportParsesBackToTheSameFields) {
  // 4 and 8 differ from each other and from the defaults 0 and -1, so swapped or lost fields would
  // be noticed.
  const ProtocolCmd sent(Code::ErrorStatus, std::make_unique<ProtocolErrorStatusData>(4, 8));
  // The built text is a temporary that ends with this statement; the fields read below must be
  // held by the parsed command itself.
  const auto received = parseProtocolCmd(buildProtocolCmdText(sent).c_str());
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->cmd(), Code::ErrorStatus);
  EXPECT_EQ(received->dataAs<ProtocolErrorStatusData>()->m_code, 4);
  EXPECT_EQ(received->dataAs<ProtocolErrorStatusData>()->m_cmd, 8);
}

}  // namespace
