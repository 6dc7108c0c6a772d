/*
 * Feeds protocol texts into a PhoneSession and checks how it negotiates WebRTC: offer, answer,
 * candidates, pause and resume, and when it uses SRTP instead. Texts enter through receive(), what
 * the session sends back collects in m_sent, and two fake streams record what it asks of each
 * transport. A test must call make() before receive(), because m_session is null until then, and
 * the handshake comes before the start request because it settles the transport.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeStream.h"
#include "PhoneSession.h"
#include "vcam-link/JsonValue.h"

namespace {

using vcamphone::PhoneSession;
using vclink::JsonValue;

// The flag is pasted between two raw strings as a bare JSON number, and the final braces close
// data and then the message: 1 ends the text with "supportedWebRTC":1}}.
std::string pluginHandshake(int supportedWebRtc) {
  return R"({"ver":"1","cmd":0,"data":{"minL":1,"maxL":1,"heartbeat":1,"isReply":0,"supportedMediaFormat":3,)"
         R"("supportedWebRTC":)" +
         std::to_string(supportedWebRtc) + "}}";
}

// The session id needs the int64_t, since 9417886175 is above the 32-bit limit of 4294967295.
std::string webRtcMessage(int cmd, const char* type, const std::string& text) {
  return PhoneSession::commandText(
      cmd, &JsonValue::object().set("sessionId", int64_t{9417886175}).set("type", type).set("webRTCData", text));
}

class PhoneWebRtcSessionTest : public ::testing::Test {
 protected:
  void make() {
    PhoneSession::Options options;
    // On in each test here, so the handshake's supportedWebRTC flag alone decides between the two
    // fakes.
    options.webrtc = true;
    m_session = std::make_unique<PhoneSession>(
        options, m_srtp, [this](const std::string& text) { m_sent.push_back(text); }, [](const JsonValue&) {},
        &m_webrtc);
  }
  // m_now never moves, so the session sees all texts arrive at one instant.
  void receive(const std::string& text) { m_session->onProtocolText(text, m_now); }
  // Needs at least one sent text, as back() on an empty vector is undefined; a text that does not
  // parse becomes a default JsonValue.
  JsonValue last() const { return JsonValue::parse(m_sent.back()).value_or(JsonValue()); }

  FakeStream m_srtp;
  FakeWebRtcStream m_webrtc;
  std::vector<std::string> m_sent;
  // Declared after the fakes and m_sent, so it is destroyed before the objects it was given.
  std::unique_ptr<PhoneSession> m_session;
  PhoneSession::Clock::time_point m_now = PhoneSession::Clock::time_point() + std::chrono::hours(1);
};

// Stream start → offer in StartRtsp (isWebRTC 1) → answer and candidates taken → pause stops → resume
// makes a new offer.
TEST_F(PhoneWebRtcSessionTest, OffersTakesTheAnswerAndOffersAgainOnResume) {
  make();
  receive(pluginHandshake(1));
  receive(R"({"ver":"1","cmd":1,"data":{"port":40000}})");
  // Asserted rather than expected, because the next check indexes the first element.
  ASSERT_EQ(m_webrtc.offersH265.size(), 1u);
  EXPECT_TRUE(m_webrtc.offersH265[0]);  // the plug-in takes H.265 and the phone prefers it, as over SRTP
  EXPECT_TRUE(m_srtp.starts.empty());
  JsonValue announcement = last();
  EXPECT_EQ(announcement.getInt("cmd"), 1);
  EXPECT_EQ(announcement.find("data")->getInt("isWebRTC"), 1);
  EXPECT_EQ(announcement.find("data")->getString("webRTCData"), "v=0 offer 1");

  receive(webRtcMessage(PhoneSession::CMD_WEBRTC_ANSWER, "answer", "v=0 answer"));
  receive(
      webRtcMessage(PhoneSession::CMD_WEBRTC_CANDIDATE, "candidate", "candidate:1 1 UDP 1 127.0.0.1 5000 typ host"));
  EXPECT_EQ(m_webrtc.answers, std::vector<std::string>{"v=0 answer"});
  EXPECT_EQ(m_webrtc.candidates.size(), 1u);
  EXPECT_TRUE(m_session->streaming());

  receive(R"({"ver":"1","cmd":11})");
  EXPECT_FALSE(m_session->streaming());
  receive(R"({"ver":"1","cmd":12,"data":{"port":40000}})");
  // The count covers the whole test, so 2 means that the resume made exactly one more offer.
  ASSERT_EQ(m_webrtc.offersH265.size(), 2u);
  EXPECT_EQ(last().find("data")->getString("webRTCData"), "v=0 offer 2");
}

TEST_F(PhoneWebRtcSessionTest, FallsBackToSrtpWhenThePluginTakesNoWebRtc) {
  make();
  receive(pluginHandshake(0));
  receive(R"({"ver":"1","cmd":1,"data":{"port":40000}})");
  EXPECT_TRUE(m_webrtc.offersH265.empty());
  ASSERT_EQ(m_srtp.starts.size(), 1u);
  EXPECT_EQ(last().find("data")->getString("prefix"), "srtp://");
}

// An answer without an offer, or one the sender refuses, is answered with an error, not taken.
TEST_F(PhoneWebRtcSessionTest, RefusesAnswersItCannotTake) {
  make();
  receive(pluginHandshake(1));
  // The handshake is done but no stream was started, so there is no offer this answer could belong
  // to.
  receive(webRtcMessage(PhoneSession::CMD_WEBRTC_ANSWER, "answer", "v=0 early"));
  EXPECT_TRUE(m_webrtc.answers.empty());
  EXPECT_EQ(last().getInt("cmd"), PhoneSession::CMD_ERROR_STATUS);

  receive(R"({"ver":"1","cmd":1,"data":{"port":40000}})");
  // Set after the start request, so an offer exists and only the refusal can cause the error.
  m_webrtc.refuseAnswer = true;
  receive(webRtcMessage(PhoneSession::CMD_WEBRTC_ANSWER, "answer", "v=0 bad"));
  EXPECT_FALSE(m_session->streaming());
  EXPECT_EQ(last().getInt("cmd"), PhoneSession::CMD_ERROR_STATUS);
  EXPECT_EQ(last().find("data")->getInt("code"), PhoneSession::kErrorStreamFailed);
}

}  // namespace
