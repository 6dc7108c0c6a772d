// Conversations between a scripted phone and the session proxy: what the phone says, what the plug-in must
// send back and which statuses the window must hear.
#include <gtest/gtest.h>

#include "ScriptedPhone.h"
#include "media/HeldStreamPorts.h"
#include "platform/sys/PrivateFiles.h"

namespace {

using namespace wire;
using R = ScriptedPhone::Report;

const std::string kStreamingAnnouncementCode0 = kSrtpAnnouncement;
// The 9 serves as a marker: when the report ends a session, the same 9 must come back as the code
// of the STOPPED status, apart from the 0, 65534 and 65535 that other stops in these tests carry.
const std::string kErrorCode9 = R"({"ver":"1","cmd":65535,"data":{"code":9,"cmd":0}})";
// It has no data on purpose. The tests send it where the command itself is out of place, so the
// refusal must name command 5 and the body plays no part.
const std::string kCameraStatusRequest = R"({"ver":"1","cmd":5})";
const std::string kPhoneStop = R"({"ver":"1","cmd":2})";

// Builds the error message expected back, led by the letter of the phone it goes to.
// errorStatus("B", 1, 5) gives B {"ver":"1","cmd":65535,"data":{"code":1,"cmd":5}}: code says why,
// and the inner cmd names the command that was refused.
std::string errorStatus(const char* who, int code, int cmd) {
  // The space that parts the letter from the message is the first character inside the raw string.
  // The two braces at the end close data and then the whole message.
  return std::string(who) + R"( {"ver":"1","cmd":65535,"data":{"code":)" + std::to_string(code) + R"(,"cmd":)" +
         std::to_string(cmd) + "}}";
}

// The phone opens, announces its stream and the decoder runs: a session in status 6.
std::vector<Step> streamingFromPhone(const std::string& handshake = kPhoneOpens) {
  // Each step holds the event, its text, the messages that must go out and the statuses that must
  // be heard, in order. Only the opening can be swapped, and whatever is passed must still earn
  // kOurAnswer and CONNECTED. The vector is returned by value, so a test may append to its own
  // copy.
  return {
      {Step::PHONE_SAYS, handshake, {kOurAnswer}, {R{VIDEO_SRC_SER_STATUS_CONNECTED, 0}}},
      {Step::PHONE_SAYS, kSrtpAnnouncement, {}, {R{VIDEO_SRC_SER_STATUS_STREAM_STARTING, 0}}},
      {Step::DECODER_RUNS, "", {}, {R{VIDEO_SRC_SER_STATUS_STREAMING, 0}}},
  };
}

// The conversation is played in two parts on one phone, because the session's details and its SDP
// file have to be looked at while the stream is starting, and the file once more after the stop.
// In USER_CONNECTS steps the text "0" goes with a handshake sent, "-1" with a refusal.
TEST(SessionConversation, FullConnectOpenedByTheUser) {
  ScriptedPhone phone;
  play(phone, {
                  {Step::USER_CONNECTS, "0", {kOurHandshake}, {R{VIDEO_SRC_SER_STATUS_HANDSHAKING, 0}}},
                  {Step::PHONE_SAYS, kPhoneAnswer, {kStreamRequest}, {R{VIDEO_SRC_SER_STATUS_CONNECTED, 0}}},
                  {Step::PHONE_SAYS, kSrtpAnnouncement, {}, {R{VIDEO_SRC_SER_STATUS_STREAM_STARTING, 0}}},
              });
  auto session = phone.proxy().videoSrcServer();
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->isOpenedByUser());
  EXPECT_EQ(session->deviceName(), "Phone A");
  EXPECT_EQ(session->remoteAddress(), "192.168.43.1");
  EXPECT_EQ(session->localAddress(), "192.168.43.100");
  EXPECT_EQ(session->streamPrefix(), "srtp://");
  EXPECT_FALSE(session->isWebRTC());
  // A copy of the path, since it is needed again when the session is gone.
  const std::string sdpFile = session->streamLocation();
  // rfind with position 0 can match only at the very start, so a result of 0 means that the path
  // begins with the SDP folder.
  EXPECT_EQ(sdpFile.rfind(phone.sdpFolder(), 0), 0u) << sdpFile;
  EXPECT_TRUE(platform::fileExists(sdpFile));
  // Gives up the test's own reference, so that it is not what keeps the session alive through the
  // stop and the file check at the end.
  session.reset();

  play(phone, {
                  {Step::DECODER_RUNS, "", {}, {R{VIDEO_SRC_SER_STATUS_STREAMING, 0}}},
                  {Step::USER_DISCONNECTS, "", {kStop}, {R{VIDEO_SRC_SER_STATUS_STOPPED, 0}}},
              });
  EXPECT_FALSE(phone.proxy().currentSession());
  // Every report, the stop included, could still find its session through the proxy.
  for (const std::string& id : phone.reporterIds()) {
    EXPECT_EQ(id, ScriptedPhone::kPhone);
  }
  // The proxy has no current session any more, but the retired one may still be finishing. The
  // file may be checked only after this wait.
  phone.proxy().waitForRetiredSessions();
  EXPECT_FALSE(platform::fileExists(sdpFile));
}

// The same opening is played with and without a name known to the host. The phone starts the
// conversation here, so the session must not count as opened by the user.
TEST(SessionConversation, PhoneOpensTheHandshake) {
  struct Case {
    const char* name;
    const char* knownName;  // what the host's discovery knows, or null
    const char* expected;
  };
  for (const Case& c : {Case{"named", "Pixel of A", "Pixel of A"}, Case{"unnamed", nullptr, "Unknown device"}}) {
    SCOPED_TRACE(c.name);
    ScriptedPhone phone;
    // The name has to be set before the opening is played, because the session made from that
    // opening is expected to carry it. With null the host is told nothing and the fallback name
    // must appear.
    if (c.knownName != nullptr) {
      phone.host().setDeviceName(ScriptedPhone::kPhone, c.knownName);
    }
    play(phone, streamingFromPhone());
    auto session = phone.proxy().videoSrcServer();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->deviceName(), c.expected);
    EXPECT_FALSE(session->isOpenedByUser());
    EXPECT_GT(session->udpPort(), 0);
    EXPECT_EQ(phone.heartbeatCount(), 0u) << "the phone asked for no heartbeat";
  }
}

// Both sides open at once. The window hears HANDSHAKING and then CONNECTED with no STOPPED between
// them: our waiting handshake gives way silently, and the phone gets an answer instead of a second
// handshake.
TEST(SessionConversation, PhoneHandshakeReplacesOurWaitingOne) {
  ScriptedPhone phone;
  play(phone, {
                  {Step::USER_CONNECTS, "0", {kOurHandshake}, {R{VIDEO_SRC_SER_STATUS_HANDSHAKING, 0}}},
                  {Step::PHONE_SAYS, kPhoneOpens, {kOurAnswer}, {R{VIDEO_SRC_SER_STATUS_CONNECTED, 0}}},
                  {Step::PHONE_SAYS, kSrtpAnnouncement, {}, {R{VIDEO_SRC_SER_STATUS_STREAM_STARTING, 0}}},
                  // Our handshake's minute passes: it must not end the connection that the phone's one carries.
                  {Step::ADVANCE, "61", {}, {}},
                  {Step::DECODER_RUNS, "", {}, {R{VIDEO_SRC_SER_STATUS_STREAMING, 0}}},
              });
  auto session = phone.proxy().videoSrcServer();
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->isOpenedByUser()) << "the user did ask for this phone";
  // Both accessors must give the same object, which shows that the handshake session has been
  // replaced and is not still the current one beside the new connection.
  EXPECT_EQ(phone.proxy().currentSession(), session);
}

// The phone offers the range minL to maxL, and it is accepted only if version 1 lies in it: 2 to 3
// and 0 to 0 are refused with code 3 for command 0, 0 to 5 is taken. Each block has its own phone,
// so no state carries over.
TEST(SessionConversation, VersionMismatch) {
  // Answer to our handshake without a common version: refused, window told of the failure, nothing left.
  {
    ScriptedPhone phone;
    play(phone, {
                    {Step::USER_CONNECTS, "0", {kOurHandshake}, {R{VIDEO_SRC_SER_STATUS_HANDSHAKING, 0}}},
                    {Step::PHONE_SAYS,
                     R"({"ver":"1","cmd":0,"data":{"minL":2,"maxL":3,"isReply":1}})",
                     {errorStatus("A", 3, 0)},
                     {R{VIDEO_SRC_SER_STATUS_HANDSHAKE_FAILED, 0}}},
                    // Its time-out has gone with it.
                    {Step::ADVANCE, "61", {}, {}},
                });
    EXPECT_FALSE(phone.proxy().currentSession());
  }
  // The phone opens with versions we do not speak: refused, no session.
  {
    ScriptedPhone phone;
    // No status is expected: the window was not told of any start, so there is no end to report
    // either. Compare the block above, where our own handshake had been announced and its failure
    // must be heard.
    play(phone, {{Step::PHONE_SAYS,
                  R"({"ver":"1","cmd":0,"data":{"minL":0,"maxL":0,"isReply":0}})",
                  {errorStatus("A", 3, 0)},
                  {}}});
    EXPECT_FALSE(phone.proxy().currentSession());
  }
  // A wider range that includes version 1 is accepted.
  {
    ScriptedPhone phone;
    // This answer leaves out isReply and still counts as one: the reaction is the stream request,
    // not kOurAnswer, which would go to a phone that opens.
    play(phone, {
                    {Step::USER_CONNECTS, "0", {kOurHandshake}, {R{VIDEO_SRC_SER_STATUS_HANDSHAKING, 0}}},
                    {Step::PHONE_SAYS,
                     R"({"ver":"1","cmd":0,"data":{"minL":0,"maxL":5}})",
                     {kStreamRequest},
                     {R{VIDEO_SRC_SER_STATUS_CONNECTED, 0}}},
                });
  }
}

// While phone A streams, whatever phone B says is refused with code 1 and the command it sent, and
// the refusal goes to B alone. A new connect by the user fails, and unpairing or a service error
// of B leaves A's session as it is. None of these steps may report a status.
TEST(SessionConversation, OnePhoneAtATime) {
  ScriptedPhone phone;
  std::vector<Step> steps = streamingFromPhone();
  steps.insert(steps.end(), {
                                {Step::OTHER_PHONE_SAYS, kCameraStatusRequest, {errorStatus("B", 1, 5)}, {}},
                                {Step::OTHER_PHONE_SAYS, kPhoneOpens, {errorStatus("B", 1, 0)}, {}},
                                {Step::OTHER_PHONE_SAYS, kPhoneStop, {errorStatus("B", 1, 2)}, {}},
                                {Step::USER_CONNECTS, "-1", {}, {}},
                                {Step::UNPAIR, ScriptedPhone::kOtherPhone, {}, {}},
                                {Step::SERVICE_ERROR, ScriptedPhone::kOtherPhone, {}, {}},
                            });
  play(phone, steps);
  // The empty report lists above show that the window heard nothing; the status read here shows
  // that the session itself did not move either.
  auto session = phone.proxy().videoSrcServer();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->status(), VIDEO_SRC_SER_STATUS_STREAMING);
  EXPECT_TRUE(phone.host().logContains("onProtocolMsg a connected device exist: phone-B"));
}

// An answer from the wrong phone must not use up the handshake. B is refused with code 1, no
// status is reported, and the answer from A that follows is still accepted.
TEST(SessionConversation, WrongDeviceWhileOurHandshakeWaits) {
  ScriptedPhone phone;
  play(phone, {
                  {Step::USER_CONNECTS, "0", {kOurHandshake}, {R{VIDEO_SRC_SER_STATUS_HANDSHAKING, 0}}},
                  {Step::OTHER_PHONE_SAYS, kPhoneAnswer, {errorStatus("B", 1, 0)}, {}},
                  {Step::PHONE_SAYS, kPhoneAnswer, {kStreamRequest}, {R{VIDEO_SRC_SER_STATUS_CONNECTED, 0}}},
              });
  EXPECT_TRUE(phone.host().logContains("onProtocolMsg wrong device: phone-B"));
}

TEST(SessionConversation, IdsThatTheHostCallsOneDeviceAreOnePhone) {
  ScriptedPhone phone;
  // This has to be in place before the conversation starts. Without it, B's answer would be
  // refused as coming from the wrong device, as in the test before.
  phone.host().setSameDevice(ScriptedPhone::kPhone, ScriptedPhone::kOtherPhone);
  // Our handshake goes out to A, but the stream request is addressed to B, the id that answered.
  // The announcement then comes from A again and must still reach the session that now runs under
  // B.
  play(phone, {
                  {Step::USER_CONNECTS, "0", {kOurHandshake}, {R{VIDEO_SRC_SER_STATUS_HANDSHAKING, 0}}},
                  // The session continues under the id the answer came with.
                  {Step::OTHER_PHONE_SAYS,
                   kPhoneAnswer,
                   {R"(B {"ver":"1","cmd":1,"data":{"port":$PORT}})"},
                   {R{VIDEO_SRC_SER_STATUS_CONNECTED, 0}}},
                  {Step::PHONE_SAYS, kSrtpAnnouncement, {}, {R{VIDEO_SRC_SER_STATUS_STREAM_STARTING, 0}}},
              });
  EXPECT_TRUE(phone.host().logContains("is same device id=phone-B, data=phone-A"));
  EXPECT_EQ(phone.proxy().videoSrcServer()->serverDeviceId(), ScriptedPhone::kOtherPhone);
}

// With no session, commands are refused with code 4 and their own number, and even an error report
// gets such a refusal, with 65535 as the inner command. Handshake messages that open nothing are
// ignored instead, and text that is no valid command gets no reply at all.
TEST(SessionConversation, CommandsBeforeAHandshakeAreRefused) {
  ScriptedPhone phone;
  play(phone, {
                  {Step::PHONE_SAYS, kCameraStatusRequest, {errorStatus("A", 4, 5)}, {}},
                  {Step::PHONE_SAYS, kPhoneStop, {errorStatus("A", 4, 2)}, {}},
                  {Step::PHONE_SAYS, kSrtpAnnouncement, {errorStatus("A", 4, 1)}, {}},
                  // An error report with nobody waiting is a command out of place too.
                  {Step::PHONE_SAYS, kErrorCode9, {errorStatus("A", 4, 65535)}, {}},
                  // An answer to a handshake we never sent is ignored.
                  {Step::PHONE_SAYS, kPhoneAnswer, {}, {}},
                  // Neither an opening nor an answer: ignored.
                  {Step::PHONE_SAYS, R"({"ver":"1","cmd":0,"data":{"minL":1,"maxL":1,"isReply":2}})", {}, {}},
                  // Not a command at all: only logged.
                  {Step::PHONE_SAYS, "not json", {}, {}},
                  {Step::PHONE_SAYS, R"({"ver":"1","cmd":4})", {}, {}},
                  {Step::PHONE_SAYS, "", {}, {}},
              });
  // None of the messages above may have created a session, or the connect further down would be
  // refused as busy.
  EXPECT_FALSE(phone.proxy().currentSession());
  EXPECT_TRUE(phone.host().logContains("OnProtocolMsg ignore invalid Handshaking id=phone-A"));
  // The log texts are compared as they are written, spelling included. The message received is
  // part of the line, with a full stop after it.
  EXPECT_TRUE(phone.host().logContains("onProtocolMsg invaild msg: not json."));
  EXPECT_TRUE(phone.host().logContains("onProtocolMsg invalid parameter.."));

  // While our handshake waits, anything but an answer or an error is refused and the wait goes on.
  play(phone, {
                  {Step::USER_CONNECTS, "0", {kOurHandshake}, {R{VIDEO_SRC_SER_STATUS_HANDSHAKING, 0}}},
                  {Step::PHONE_SAYS, kCameraStatusRequest, {errorStatus("A", 4, 5)}, {}},
                  {Step::PHONE_SAYS, kPhoneAnswer, {kStreamRequest}, {R{VIDEO_SRC_SER_STATUS_CONNECTED, 0}}},
              });
}

// An error from the phone ends a session that is still being set up: the phone is sent a Stop and
// the window gets STOPPED with the phone's own code. Once the stream runs, the same message has no
// effect.
TEST(SessionConversation, ErrorStatusFromThePhone) {
  const std::vector<Step> waitingForAnswer = {
      {Step::USER_CONNECTS, "0", {kOurHandshake}, {R{VIDEO_SRC_SER_STATUS_HANDSHAKING, 0}}}};
  const std::vector<Step> connected = {
      {Step::PHONE_SAYS, kPhoneOpens, {kOurAnswer}, {R{VIDEO_SRC_SER_STATUS_CONNECTED, 0}}}};
  struct Case {
    const char* name;
    std::vector<Step> before;
    Step error;
  };
  const std::vector<Case> cases = {
      {"while our handshake waits",
       waitingForAnswer,
       {Step::PHONE_SAYS, kErrorCode9, {kStop}, {R{VIDEO_SRC_SER_STATUS_STOPPED, 9}}}},
      {"connected, waiting for the stream",
       connected,
       {Step::PHONE_SAYS, kErrorCode9, {kStop}, {R{VIDEO_SRC_SER_STATUS_STOPPED, 9}}}},
      {"streaming: set-up is over, ignored", streamingFromPhone(), {Step::PHONE_SAYS, kErrorCode9, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPhone phone;
    play(phone, c.before);
    // The error is played apart from the steps before it, so that each case differs only in the
    // state the message meets.
    play(phone, {c.error});
    // The expected outcome is read from the case itself: a step that must report STOPPED must also
    // leave no current session, and the streaming case, with its empty list, must keep its
    // session.
    const bool stopped = !c.error.reports.empty();
    EXPECT_EQ(phone.proxy().currentSession() == nullptr, stopped);
  }
}

// The handshake answer that is ignored when no session exists is refused here with code 4, because
// a connected session judges it. The phone's Stop comes last, since it ends the session and the
// refusals before it need one.
TEST(SessionConversation, PhoneStopsAndStreamAnnouncementsOutOfPlace) {
  ScriptedPhone phone;
  std::vector<Step> steps = streamingFromPhone();
  steps.insert(steps.end(),
               {
                   // A second announcement while streaming, a second handshake answer: refused, nothing changes.
                   {Step::PHONE_SAYS, kSrtpAnnouncement, {errorStatus("A", 4, 1)}, {}},
                   {Step::PHONE_SAYS, kPhoneAnswer, {errorStatus("A", 4, 0)}, {}},
                   // The phone stops: nothing goes back.
                   {Step::PHONE_SAYS, kPhoneStop, {}, {R{VIDEO_SRC_SER_STATUS_STOPPED, 0}}},
               });
  play(phone, steps);
  EXPECT_FALSE(phone.proxy().currentSession());
}

// An announcement that comes at the right time but cannot be used ends the session: Stop goes out
// and the window hears STOPPED with 65535. One that comes at the wrong time only earns a refusal
// and changes nothing. STREAM_STARTING must not be heard in these cases.
TEST(SessionConversation, InvalidStreamAnnouncementsStopTheSession) {
  // Each entry breaks one thing: the offer is missing or has the wrong type, the SRTP stream has a
  // port but no address, the scheme is not a stream's, or there is no data at all.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"webrtc without an offer", R"({"ver":"1","cmd":1,"data":{"isWebRTC":1,"webRTCData":""}})"},
      {"webrtc offer not a text", R"({"ver":"1","cmd":1,"data":{"isWebRTC":1,"webRTCData":5}})"},
      {"srtp without an address", R"({"ver":"1","cmd":1,"data":{"prefix":"srtp://","port":40000}})"},
      {"a scheme that is no stream", R"({"ver":"1","cmd":1,"data":{"prefix":"file://","url":"/etc/passwd"}})"},
      {"no body", R"({"ver":"1","cmd":1})"},
  };
  for (const auto& [name, announcement] : cases) {
    SCOPED_TRACE(name);
    ScriptedPhone phone;
    play(phone, {
                    {Step::PHONE_SAYS, kPhoneOpens, {kOurAnswer}, {R{VIDEO_SRC_SER_STATUS_CONNECTED, 0}}},
                    {Step::PHONE_SAYS, announcement, {kStop}, {R{VIDEO_SRC_SER_STATUS_STOPPED, 65535}}},
                });
    EXPECT_FALSE(phone.proxy().currentSession());
  }
}

// A WebRTC announcement carries its offer in the message, so the session starts the stream without
// a stream location. The answer and the candidates then go back through the session itself, not
// through steps.
TEST(SessionConversation, WebRTCStreamAndSignalling) {
  ScriptedPhone phone;
  play(phone, {
                  {Step::PHONE_SAYS, kPhoneOpens, {kOurAnswer}, {R{VIDEO_SRC_SER_STATUS_CONNECTED, 0}}},
                  {Step::PHONE_SAYS,
                   R"({"ver":"1","cmd":1,"data":{"isWebRTC":1,"webRTCData":"v=0 offer"}})",
                   {},
                   {R{VIDEO_SRC_SER_STATUS_STREAM_STARTING, 0}}},
              });
  auto session = phone.proxy().videoSrcServer();
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->isWebRTC());
  EXPECT_EQ(session->webRTCOffer(), "v=0 offer");
  EXPECT_EQ(session->streamLocation(), "");
  session->sendWebRTCAnswer("v=0 answer");
  session->sendWebRTCICECandidate("candidate:1 1 udp 1 10.0.0.1 5000 typ host");
  // The answer must leave before the candidate, each under its own command number, 17 and 18, with
  // the text unchanged. The sessionId is larger than 4294967295, so it does not fit in 32 bits and
  // has to be carried in a wider type.
  EXPECT_EQ(
      phone.takeSent(),
      (std::vector<std::string>{
          R"(A {"ver":"1","cmd":17,"data":{"sessionId":9417886175,"type":"answer","webRTCData":"v=0 answer"}})",
          R"(A {"ver":"1","cmd":18,"data":{"sessionId":9417886175,"type":"candidate","webRTCData":"candidate:1 1 udp 1 10.0.0.1 5000 typ host"}})",
      }));
}

// A pause takes two steps: the request sends command 11 and reports PAUSING, and only the end of
// the decoder makes it PAUSED. A resume sends command 12 with a port and then waits for a new
// announcement, just as a new connection does.
TEST(SessionConversation, PauseAndResumeOnANewPort) {
  ScriptedPhone phone;
  std::vector<Step> steps = streamingFromPhone();
  const std::string resume = R"(A {"ver":"1","cmd":12,"data":{"port":$PORT}})";
  // The second resume is asked for at second 1, so its minute ends at second 61. Advancing by 59
  // reaches second 60 and nothing may happen; one second more reaches 61, where Stop goes out and
  // STOPPED carries 65534, not the 65535 of a failed link or a bad announcement.
  steps.insert(steps.end(),
               {
                   // Not while paused or streaming respectively: ignored.
                   {Step::RESUME, "", {}, {}},
                   {Step::PAUSE, "", {R"(A {"ver":"1","cmd":11})"}, {R{VIDEO_SRC_SER_STATUS_PAUSING, 0}}},
                   {Step::PAUSE, "", {}, {}},
                   {Step::DECODER_ENDS, "", {}, {R{VIDEO_SRC_SER_STATUS_PAUSED, 0}}},
                   {Step::RESUME, "", {resume}, {R{VIDEO_SRC_SER_STATUS_RESUMING, 0}}},
                   // The stream returns: code 1, so the window restarts it without telling the host again.
                   {Step::PHONE_SAYS, kSrtpAnnouncement, {}, {R{VIDEO_SRC_SER_STATUS_STREAM_STARTING, 1}}},
                   {Step::DECODER_RUNS, "", {}, {R{VIDEO_SRC_SER_STATUS_STREAMING, 0}}},
                   // A second cycle; this time the phone does not come back within the minute. Time moves on
                   // first, so that the new time-out's deadline is not the one the first cycle cancelled.
                   {Step::ADVANCE, "1", {}, {}},
                   {Step::PAUSE, "", {R"(A {"ver":"1","cmd":11})"}, {R{VIDEO_SRC_SER_STATUS_PAUSING, 0}}},
                   {Step::DECODER_ENDS, "", {}, {R{VIDEO_SRC_SER_STATUS_PAUSED, 0}}},
                   {Step::RESUME, "", {resume}, {R{VIDEO_SRC_SER_STATUS_RESUMING, 0}}},
                   {Step::ADVANCE, "59", {}, {}, 61},
                   {Step::ADVANCE, "1", {kStop}, {R{VIDEO_SRC_SER_STATUS_STOPPED, 65534}}, 61},
               });
  play(phone, steps);
  // The number in the log is the status that made the request pointless: 6 is streaming, so there
  // is nothing to resume, and 8 in the next line is a pause already under way.
  EXPECT_TRUE(phone.host().logContains("reqResumeCamera ignore serverStatus: 6"));
  EXPECT_TRUE(phone.host().logContains("reqPauseCamera ignore serverStatus: 8"));
}

TEST(SessionConversation, EveryResumeTakesAFreshPort) {
  ScriptedPhone phone;
  play(phone, streamingFromPhone());
  // One pointer serves both cycles: a resume keeps the session object and changes only its port.
  auto session = phone.proxy().videoSrcServer();
  ASSERT_TRUE(session);
  // The second round starts from a port that a resume has taken, so it shows that such a port is
  // replaced and released like the first one.
  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    // The session holds its port bound until a stream's input takes it, so only a newly taken one can be free.
    const int32_t old = session->udpPort();
    // Checked before the cycle, so that finding the port free at the end proves that the resume
    // let it go.
    ASSERT_TRUE(HeldStreamPorts::isHeld(static_cast<uint16_t>(old)));
    play(phone, {
                    {Step::PAUSE, "", {R"(A {"ver":"1","cmd":11})"}, {R{VIDEO_SRC_SER_STATUS_PAUSING, 0}}},
                    {Step::DECODER_ENDS, "", {}, {R{VIDEO_SRC_SER_STATUS_PAUSED, 0}}},
                    {Step::RESUME,
                     "",
                     {R"(A {"ver":"1","cmd":12,"data":{"port":$PORT}})"},
                     {R{VIDEO_SRC_SER_STATUS_RESUMING, 0}}},
                    {Step::PHONE_SAYS, kSrtpAnnouncement, {}, {R{VIDEO_SRC_SER_STATUS_STREAM_STARTING, 1}}},
                    {Step::DECODER_RUNS, "", {}, {R{VIDEO_SRC_SER_STATUS_STREAMING, 0}}},
                });
    EXPECT_GT(session->udpPort(), 0);
    EXPECT_NE(session->udpPort(), old);
    // The port the phone was told is bound before it can send; the one it left is let go.
    EXPECT_TRUE(HeldStreamPorts::isHeld(static_cast<uint16_t>(session->udpPort())));
    // Without this release each resume would leave one more port bound for as long as the session
    // lives.
    EXPECT_FALSE(HeldStreamPorts::isHeld(static_cast<uint16_t>(old)));
  }
}

// The two pauses are ignored for different reasons, and the log tells them apart: at first there
// is no session at all, later there is one but its status is 5, stream starting. Neither may send
// command 11.
TEST(SessionConversation, PauseIsIgnoredBeforeTheStreamRuns) {
  ScriptedPhone phone;
  play(phone, {
                  {Step::PAUSE, "", {}, {}},
                  {Step::PHONE_SAYS, kPhoneOpens, {kOurAnswer}, {R{VIDEO_SRC_SER_STATUS_CONNECTED, 0}}},
                  {Step::PHONE_SAYS, kSrtpAnnouncement, {}, {R{VIDEO_SRC_SER_STATUS_STREAM_STARTING, 0}}},
                  {Step::PAUSE, "", {}, {}},
              });
  EXPECT_TRUE(phone.host().logContains("reqPauseCamera ignore m_pVideoSrcServer is null"));
  EXPECT_TRUE(phone.host().logContains("reqPauseCamera ignore serverStatus: 5"));
}

// Unpairing ends the session in an orderly way, with a Stop to the phone and code 0. A service
// error during set-up ends it with code 65535 and sends nothing. Events about another phone, or a
// service error while the stream runs, leave the session in place.
TEST(SessionConversation, UnpairingAndServiceErrors) {
  struct Case {
    const char* name;
    std::vector<Step> before;
    Step event;
  };
  const std::vector<Step> waiting = {
      {Step::USER_CONNECTS, "0", {kOurHandshake}, {R{VIDEO_SRC_SER_STATUS_HANDSHAKING, 0}}}};
  const std::vector<Step> connected = {
      {Step::PHONE_SAYS, kPhoneOpens, {kOurAnswer}, {R{VIDEO_SRC_SER_STATUS_CONNECTED, 0}}}};
  const std::vector<Case> cases = {
      {"unpaired while streaming",
       streamingFromPhone(),
       {Step::UNPAIR, ScriptedPhone::kPhone, {kStop}, {R{VIDEO_SRC_SER_STATUS_STOPPED, 0}}}},
      {"unpaired while our handshake waits",
       waiting,
       {Step::UNPAIR, ScriptedPhone::kPhone, {kStop}, {R{VIDEO_SRC_SER_STATUS_STOPPED, 0}}}},
      {"another phone unpaired", streamingFromPhone(), {Step::UNPAIR, ScriptedPhone::kOtherPhone, {}, {}}},
      {"service error while streaming: logged only",
       streamingFromPhone(),
       {Step::SERVICE_ERROR, ScriptedPhone::kPhone, {}, {}}},
      // The link to the phone failed during set-up: the session ends without a Stop over it.
      {"service error while connected",
       connected,
       {Step::SERVICE_ERROR, ScriptedPhone::kPhone, {}, {R{VIDEO_SRC_SER_STATUS_STOPPED, 65535}}}},
      {"service error while our handshake waits",
       waiting,
       {Step::SERVICE_ERROR, ScriptedPhone::kPhone, {}, {R{VIDEO_SRC_SER_STATUS_STOPPED, 65535}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPhone phone;
    play(phone, c.before);
    play(phone, {c.event});
    // As in the error test, the case's own report list decides: a reported stop must leave no
    // session, and an empty list must leave one.
    EXPECT_EQ(phone.proxy().currentSession() == nullptr, !c.event.reports.empty());
  }
}

TEST(SessionConversation, StreamAnnouncementsOnlyWhileConnectedOrResuming) {
  // Status 5 and 6: the stream is on; 8 and 9: pausing and paused. Each refuses with code 4 for command 1.
  const std::vector<Step> toStarting = {
      {Step::PHONE_SAYS, kPhoneOpens, {kOurAnswer}, {R{VIDEO_SRC_SER_STATUS_CONNECTED, 0}}},
      {Step::PHONE_SAYS, kSrtpAnnouncement, {}, {R{VIDEO_SRC_SER_STATUS_STREAM_STARTING, 0}}},
  };
  std::vector<Step> toPausing = streamingFromPhone();
  toPausing.push_back({Step::PAUSE, "", {R"(A {"ver":"1","cmd":11})"}, {R{VIDEO_SRC_SER_STATUS_PAUSING, 0}}});
  // Copied before the next step is added, so toPausing still ends in PAUSING and only toPaused
  // goes on to PAUSED.
  std::vector<Step> toPaused = toPausing;
  toPaused.push_back({Step::DECODER_ENDS, "", {}, {R{VIDEO_SRC_SER_STATUS_PAUSED, 0}}});
  const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
      {"stream starting", toStarting},
      {"streaming", streamingFromPhone()},
      {"pausing", toPausing},
      {"paused", toPaused},
  };
  for (const auto& [name, before] : cases) {
    SCOPED_TRACE(name);
    ScriptedPhone phone;
    play(phone, before);
    // Read before the announcement, so that each case is compared with its own state and the check
    // after the refusal needs no status per case.
    const VideoSrcServerStatus status = phone.proxy().videoSrcServer()->status();
    play(phone,
         {{Step::PHONE_SAYS, kSrtpAnnouncement, {R"(A {"ver":"1","cmd":65535,"data":{"code":4,"cmd":1}})"}, {}}});
    EXPECT_EQ(phone.proxy().videoSrcServer()->status(), status);
  }
}

TEST(SessionConversation, ALostLinkLeavesTheWayClearForTheNextConnection) {
  // The heartbeat is asked for here so that there is one to stop. With the plain opening the count
  // would stay at 0 and the check below would prove nothing.
  const std::string opensWithHeartbeat = R"({"ver":"1","cmd":0,"data":{"minL":1,"maxL":1,"heartbeat":1,"isReply":0}})";
  struct Case {
    const char* name;
    Step next;
  };
  // The order inside the report lists matters: STOPPED with 65535 for the old session comes first,
  // then the status of the new one. With the link intact, a connect during a session is refused
  // with -1 instead.
  const std::vector<Case> cases = {
      // The old session ends without a word to the phone; the window hears its end before the new start.
      {"the user connects",
       {Step::USER_CONNECTS,
        "0",
        {kOurHandshake},
        {R{VIDEO_SRC_SER_STATUS_STOPPED, 65535}, R{VIDEO_SRC_SER_STATUS_HANDSHAKING, 0}}}},
      {"the phone opens a handshake",
       {Step::PHONE_SAYS,
        kPhoneOpens,
        {kOurAnswer},
        {R{VIDEO_SRC_SER_STATUS_STOPPED, 65535}, R{VIDEO_SRC_SER_STATUS_CONNECTED, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPhone phone;
    play(phone, streamingFromPhone(opensWithHeartbeat));
    // The stream may still run: the session stays, but its heartbeat ends and it sends nothing more.
    play(phone, {{Step::SERVICE_ERROR, ScriptedPhone::kPhone, {}, {}}});
    ASSERT_TRUE(phone.proxy().videoSrcServer());
    // Taken after the link has failed, so heartbeats sent before that do not disturb the
    // comparison 30 seconds later.
    const size_t heartbeats = phone.heartbeatCount();
    // The pause still moves the session to PAUSING, but no command 11 is expected, unlike a pause
    // over a working link.
    play(phone, {{Step::ADVANCE, "30", {}, {}}, {Step::PAUSE, "", {}, {R{VIDEO_SRC_SER_STATUS_PAUSING, 0}}}});
    EXPECT_EQ(phone.heartbeatCount(), heartbeats);
    play(phone, {{Step::DECODER_ENDS, "", {}, {R{VIDEO_SRC_SER_STATUS_PAUSED, 0}}}, c.next});
  }
}

// Checks the order of reports across threads: the callback holds the first STOPPED open for up to
// 300 ms while the test asks for a new connection. If HANDSHAKING arrives in that time, the new
// start has overtaken the old end.
TEST(SessionConversation, ANewConnectionWaitsForTheStopReportOfTheOldOne) {
  ScriptedPhone phone;
  std::mutex mutex;
  std::condition_variable changed;
  bool inStopReport = false;
  bool startHeardDuringStop = false;
  bool connecting = false;
  // wait_for gives up the lock while it waits, so a HANDSHAKING report on another thread could
  // come in and set connecting. It returns the value of the condition: true if the start was heard
  // in time, false after 300 ms without one. The inStopReport test lets only the first stop wait.
  phone.setOnReport([&](const R& report) {
    std::unique_lock<std::mutex> lock(mutex);
    if (report.status == VIDEO_SRC_SER_STATUS_HANDSHAKING) {
      connecting = true;
      changed.notify_all();
    } else if (report.status == VIDEO_SRC_SER_STATUS_STOPPED && !inStopReport) {
      inStopReport = true;
      changed.notify_all();
      // The window is slow with the end (its engine stopping): a new start must not overtake it.
      startHeardDuringStop = changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return connecting; });
    }
  });
  play(phone, {{Step::USER_CONNECTS, "0", {kOurHandshake}, {R{VIDEO_SRC_SER_STATUS_HANDSHAKING, 0}}}});
  {
    std::lock_guard<std::mutex> guard(mutex);
    // The first connect has already set this. Left true, it would satisfy the wait in the stop
    // report at once and look like an overtaking start.
    connecting = false;
  }
  // The phone never answers: the time-out's stop is reported on the session's own thread, and the test
  // goes on while that report runs.
  ASSERT_TRUE(phone.clock().waitForWaiterAt(phone.start() + std::chrono::seconds(60)));
  // The clock may move only once the session is known to be waiting for second 60, which the line
  // above makes sure of. The advance then lands exactly on the deadline.
  phone.clock().advance(std::chrono::seconds(60));
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The new connect must fall inside the stop report, so the test goes on only when the callback
    // says it has begun. The 10 seconds are real time and only keep a failure from hanging the
    // test.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return inStopReport; }));
  }
  // Called directly, outside play, because the stop report of the old session is still running at
  // this point.
  EXPECT_EQ(phone.proxy().requestConnect(ScriptedPhone::kPhone, "Phone A"), 0);
  // startHeardDuringStop is written when the slow report ends, so the old session must be finished
  // before the result is read.
  phone.proxy().waitForRetiredSessions();
  std::lock_guard<std::mutex> guard(mutex);
  // Both checks are needed: the first alone would also pass if the new start were lost altogether.
  EXPECT_FALSE(startHeardDuringStop);
  EXPECT_TRUE(connecting);
}

// The engine must be ready for either side to open a session. When it is not, the user gets -1 and
// the phone gets code 1, the same code as when another phone is connected.
TEST(SessionConversation, ConnectIsRefusedWhileBusyOrWhenTheEngineIsNotReady) {
  ScriptedPhone phone;
  phone.setEngineReady(false);
  play(phone, {
                  {Step::USER_CONNECTS, "-1", {}, {}},
                  // The phone's own handshake is refused the same way, and no session is made.
                  {Step::PHONE_SAYS, kPhoneOpens, {errorStatus("A", 1, 0)}, {}},
              });
  EXPECT_FALSE(phone.proxy().currentSession());
  EXPECT_TRUE(phone.host().logContains("requestConnect IpCameraEngine is not ready"));
  EXPECT_TRUE(phone.host().logContains("onProtocolMsg HANDSHAKING IpCameraEngine is not ready"));

  // The same phone is used again, so the refusals before must have left nothing behind that blocks
  // a connect.
  phone.setEngineReady(true);
  play(phone, {
                  {Step::USER_CONNECTS, "0", {kOurHandshake}, {R{VIDEO_SRC_SER_STATUS_HANDSHAKING, 0}}},
                  {Step::USER_CONNECTS, "-1", {}, {}},
                  {Step::USER_DISCONNECTS, "", {kStop}, {R{VIDEO_SRC_SER_STATUS_STOPPED, 0}}},
                  // Disconnected: a new connect goes through at once.
                  {Step::USER_CONNECTS, "0", {kOurHandshake}, {R{VIDEO_SRC_SER_STATUS_HANDSHAKING, 0}}},
              });
}

// The messages are sent with say, outside the scripted steps, and the effects are collected
// afterwards: two camera statuses from the two messages of command 5, one host request, and no
// reply to the phone.
TEST(SessionConversation, CameraStatusAndHostRequestsReachTheWindow) {
  ScriptedPhone phone;
  play(phone, streamingFromPhone());
  phone.say(R"({"ver":"1","cmd":5,"data":{"cameraId":0,"zoom":{"ability":1,"state":20,"max":80}}})");
  phone.say(R"({"ver":"1","cmd":5,"data":{"cameraId":1,"flash":{"ability":1,"state":1}}})");
  phone.say(R"({"ver":"1","cmd":3,"data":[{"cameraId":0},{"cameraId":1}]})");
  phone.say(R"({"ver":"1","cmd":14})");
  const auto statuses = phone.cameraStatuses();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].m_zoomMax, 80);
  EXPECT_EQ(statuses[1].m_cameraId, 1);
  // The second replaced the first: its zoom is back at the defaults.
  auto kept = phone.proxy().videoSrcServer()->cameraStatuses();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->m_cameraId, 1);
  // The first message set this to 1 and the second did not mention zoom. A 0 here means that a new
  // status replaces the kept one as a whole and is not merged into it.
  EXPECT_EQ(kept->m_zoomAbility, 0);
  EXPECT_EQ(phone.hostRequests(), (std::vector<std::pair<uint64_t, int64_t>>{{1, 0}}));
  EXPECT_TRUE(phone.takeSent().empty());
}

// A session that still waits for the phone's answer takes the camera controls without failing, but
// sends nothing and logs each one. The calls go straight to the session, so it is the session and
// not the proxy that drops them.
TEST(SessionConversation, HandshakeSessionDropsCameraControls) {
  ScriptedPhone phone;
  play(phone, {{Step::USER_CONNECTS, "0", {kOurHandshake}, {R{VIDEO_SRC_SER_STATUS_HANDSHAKING, 0}}}});
  auto session = phone.proxy().currentSession();
  ASSERT_TRUE(session);
  session->reqChangeZoom(3);
  session->reqSwitchFlash();
  session->reqPauseCamera();
  EXPECT_TRUE(phone.takeSent().empty());
  int dropped = 0;
  for (const auto& line : phone.host().lines()) {
    // The tag and the level are compared as well as the name of the request, so a line about the
    // same request from another part does not count.
    if (line.tag == "VideoSrcServerHandshaking" && line.level == 4 &&
        (line.message.find("reqChangeZoom") != std::string::npos ||
         line.message.find("reqSwitchFlash") != std::string::npos ||
         line.message.find("reqPauseCamera") != std::string::npos)) {
      ++dropped;
    }
  }
  // Three calls, three lines: a request dropped without a word would bring the count down to 2.
  EXPECT_EQ(dropped, 3);
}

}  // namespace
