/*
 * Feeds one PhoneSession protocol texts as JSON and compares what it answers, and what it asks of
 * its stream, with exact expected values. Texts go in through receive(), the session's answers
 * collect in m_sent, and FakeStream records each start with its port, key and codec. make() has to
 * come first, since it builds the session the other helpers use. Time is an argument, so a test
 * passes a later tick instead of waiting.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeStream.h"
#include "PhoneSession.h"
#include "vcam-link/Base64.h"
#include "vcam-link/JsonValue.h"

namespace {

using vcamphone::PhoneSession;
using vclink::JsonValue;

// It carries no port, so a stream starts only when a cmd 1 with one follows. With isReply 0 it
// asks for an answer, which comes back with isReply 1.
const char kPluginHandshake[] =
    R"({"ver":"1","cmd":0,"data":{"minL":1,"maxL":1,"heartbeat":1,"isReply":0,"supportedMediaFormat":1,"supportedWebRTC":1}})";

class PhoneSessionTest : public ::testing::Test {
 protected:
  // A test may call this again for other options. Only the session is replaced: m_stream and
  // m_sent keep what earlier sessions left, so a test that counts from zero resets them itself.
  void make(const PhoneSession::Options& options = {}) {
    m_session = std::make_unique<PhoneSession>(
        options, m_stream, [this](const std::string& text) { m_sent.push_back(text); },
        [](const JsonValue& /*event*/) {});
  }
  void receive(const std::string& text) { m_session->onProtocolText(text, m_now); }
  // The last command sent, parsed.
  JsonValue last() const {
    // A failed EXPECT does not return, and ASSERT cannot be used in a function that returns a
    // value, so the next line still has to guard back() against an empty vector.
    EXPECT_FALSE(m_sent.empty());
    return m_sent.empty() ? JsonValue() : JsonValue::parse(m_sent.back()).value_or(JsonValue());
  }
  // The order matters: a stream request that comes before the handshake is refused with code 4.
  void handshakeAndStream(uint16_t port) {
    receive(kPluginHandshake);
    receive(R"({"ver":"1","cmd":1,"data":{"port":)" + std::to_string(port) + "}}");
  }

  FakeStream m_stream;
  std::vector<std::string> m_sent;
  // Declared after m_stream and m_sent, so it is destroyed before the objects it works on.
  std::unique_ptr<PhoneSession> m_session;
  // It never moves: receive() stamps each text with this same time, so an offset passed to
  // onTick() is exactly the silence since the last text.
  PhoneSession::Clock::time_point m_now = PhoneSession::Clock::time_point() + std::chrono::hours(1);
};

TEST_F(PhoneSessionTest, AnswersThePluginsHandshakeAndAnnouncesItsStream) {
  make();
  receive(kPluginHandshake);
  ASSERT_EQ(m_sent.size(), 1u);
  EXPECT_EQ(m_sent[0], R"({"ver":"1","cmd":0,"data":{"minL":1,"maxL":1,"heartbeat":1,"isReply":1}})");

  receive(R"({"ver":"1","cmd":1,"data":{"port":40000}})");
  ASSERT_EQ(m_stream.starts.size(), 1u);
  EXPECT_EQ(m_stream.starts[0].port, 40000);
  const JsonValue announcement = last();
  EXPECT_EQ(announcement.getInt("cmd"), 1);
  // A reference into announcement, which is why that is a named local and not a temporary.
  const JsonValue& data = *announcement.find("data");
  EXPECT_EQ(data.getString("prefix"), "srtp://");
  EXPECT_EQ(data.getString("url"), "127.0.0.1");
  EXPECT_EQ(data.getInt("port"), 40000);
  EXPECT_EQ(data.getInt("mediaFormat"), 1);
  EXPECT_EQ(data.getString("key"), m_stream.starts[0].key);
  const std::optional<std::string> keySalt = vclink::Base64::decode(m_stream.starts[0].key);
  ASSERT_TRUE(keySalt);
  // SRTP's AES-128 master key of 16 bytes followed by its 14-byte salt, together 30.
  EXPECT_EQ(keySalt->size(), 30u);
  EXPECT_EQ(data.find("parametersSet")->getString("SPS"), "Z0IAHg==");
}

TEST_F(PhoneSessionTest, OpensTheHandshakeItselfWhenAskedTo) {
  PhoneSession::Options options;
  options.openHandshake = true;
  make(options);
  m_session->onLinked(m_now);
  ASSERT_EQ(m_sent.size(), 1u);
  EXPECT_EQ(m_sent[0], R"({"ver":"1","cmd":0,"data":{"minL":1,"maxL":1,"heartbeat":1,"isReply":0}})");
  // This reply brings the port itself, so the stream starts at once, without a cmd 1 from the
  // plug-in.
  receive(
      R"({"ver":"1","cmd":0,"data":{"minL":1,"maxL":1,"heartbeat":1,"port":41000,"isReply":1,"supportedMediaFormat":1,"supportedWebRTC":1}})");
  ASSERT_EQ(m_stream.starts.size(), 1u);
  EXPECT_EQ(m_stream.starts[0].port, 41000);
  EXPECT_EQ(last().getInt("cmd"), 1);
}

TEST_F(PhoneSessionTest, ChoosesH265OnlyWhenThePluginTakesItAndAnEncoderExists) {
  struct Case {
    int supported;
    bool encoder;
    const char* codec;
    bool h265;
  };
  // With "auto", 1 keeps H.264 and 3 permits H.265, provided there is an encoder. A named codec
  // overrides that choice: "h264" wins although 3 is offered, and "h265" is used although the
  // plug-in offers only 1.
  const std::vector<Case> cases = {
      {1, true, "auto", false}, {3, true, "auto", true}, {3, false, "auto", false},
      {3, true, "h264", false}, {1, true, "h265", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.supported) + " " + c.codec);
    // Emptied for each case, so that starts[0] below belongs to this case and not to the first
    // one.
    m_stream = FakeStream();
    m_stream.h265Encoder = c.encoder;
    PhoneSession::Options options;
    options.codec = c.codec;
    make(options);
    receive(R"({"ver":"1","cmd":0,"data":{"minL":1,"maxL":1,"heartbeat":1,"isReply":0,"supportedMediaFormat":)" +
            std::to_string(c.supported) + "}}");
    receive(R"({"ver":"1","cmd":1,"data":{"port":40000}})");
    ASSERT_EQ(m_stream.starts.size(), 1u);
    EXPECT_EQ(m_stream.starts[0].h265, c.h265);
    EXPECT_EQ(last().find("data")->getInt("mediaFormat"), c.h265 ? 2 : 1);
  }
}

TEST_F(PhoneSessionTest, PausesAndResumesOnTheNewPortWithAFreshKey) {
  make();
  handshakeAndStream(40000);
  // Cmd 11 pauses the stream and cmd 12 resumes it on the port it names.
  receive(R"({"ver":"1","cmd":11})");
  EXPECT_FALSE(m_stream.running());
  receive(R"({"ver":"1","cmd":12,"data":{"port":40100}})");
  ASSERT_EQ(m_stream.starts.size(), 2u);
  EXPECT_TRUE(m_stream.running());
  EXPECT_EQ(m_stream.starts[1].port, 40100);
  // The key changes with the restart, so the stream has to be announced again for the plug-in to
  // learn it.
  EXPECT_NE(m_stream.starts[1].key, m_stream.starts[0].key);
  EXPECT_EQ(last().find("data")->getInt("port"), 40100);

  receive(R"({"ver":"1","cmd":2})");  // the plug-in stops
  EXPECT_FALSE(m_stream.running());
  receive(R"({"ver":"1","cmd":11})");
  // After a stop there is nothing to pause: code 4 refuses, and the inner cmd names the refused
  // command.
  EXPECT_EQ(m_sent.back(), R"({"ver":"1","cmd":65535,"data":{"code":4,"cmd":11}})");
}

TEST_F(PhoneSessionTest, RefusesWhatDoesNotFitAndIgnoresWhatIsNoCommand) {
  make();
  // No handshake has been made, so 1, 12 and 7 come at the wrong time, while 42 is unknown. All
  // four get code 4. Once a stream runs, 7 is accepted, as the controls test shows.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"ver":"1","cmd":1,"data":{"port":40000}})", R"({"ver":"1","cmd":65535,"data":{"code":4,"cmd":1}})"},
      {R"({"ver":"1","cmd":42})", R"({"ver":"1","cmd":65535,"data":{"code":4,"cmd":42}})"},
      {R"({"ver":"1","cmd":12,"data":{"port":40000}})", R"({"ver":"1","cmd":65535,"data":{"code":4,"cmd":12}})"},
      {R"({"ver":"1","cmd":7})", R"({"ver":"1","cmd":65535,"data":{"code":4,"cmd":7}})"},
  };
  for (const auto& [received, answer] : cases) {
    receive(received);
    EXPECT_EQ(m_sent.back(), answer) << received;
  }
  // Broken JSON, and valid JSON that is an array instead of an object, get no answer at all, not
  // even an error, so the count must stay.
  const size_t sent = m_sent.size();
  receive("{not json");
  receive(R"(["ver","1"])");
  EXPECT_EQ(m_sent.size(), sent);
  EXPECT_TRUE(m_stream.starts.empty());
}

TEST_F(PhoneSessionTest, ErrorStatusFaultAnswersTheStreamRequest) {
  PhoneSession::Options options;
  options.errorStatus = 9;
  make(options);
  handshakeAndStream(40000);
  EXPECT_TRUE(m_stream.starts.empty());
  // The configured 9 comes back as the code, in place of a stream start and its announcement.
  EXPECT_EQ(m_sent.back(), R"({"ver":"1","cmd":65535,"data":{"code":9,"cmd":1}})");
}

TEST_F(PhoneSessionTest, HeartbeatsAnsweredUnlessTheFaultSaysNoAndWatched) {
  make();
  handshakeAndStream(40000);
  receive(R"({"ver":"1","cmd":13})");
  EXPECT_EQ(m_sent.back(), R"({"ver":"1","cmd":13})");
  // 44 s and 46 s bracket the limit on the plug-in's silence, counted from the heartbeat just
  // received at m_now.
  m_session->onTick(m_now + std::chrono::seconds(44));
  EXPECT_TRUE(m_stream.running());
  m_session->onTick(m_now + std::chrono::seconds(46));  // the plug-in has gone quiet
  EXPECT_FALSE(m_stream.running());

  PhoneSession::Options silent;
  silent.answerHeartbeats = false;
  m_sent.clear();
  make(silent);
  handshakeAndStream(40000);
  // Taken after the handshake and the announcement, so an answer to the heartbeat would be the
  // only thing to raise it.
  const size_t sent = m_sent.size();
  receive(R"({"ver":"1","cmd":13})");
  EXPECT_EQ(m_sent.size(), sent);
}

TEST_F(PhoneSessionTest, CameraListStatusAndControls) {
  make();
  handshakeAndStream(40000);
  receive(R"({"ver":"1","cmd":3})");
  EXPECT_EQ(m_sent.back(), R"({"ver":"1","cmd":3,"data":[{"cameraId":0},{"cameraId":1}]})");
  receive(R"({"ver":"1","cmd":5})");
  // Copied, because the value last() returns is gone at the end of this statement.
  const JsonValue status = *last().find("data");
  for (const char* featureName : {"flash", "angle", "zoom", "mute", "tracking", "blur", "mute_loop"}) {
    EXPECT_EQ(status.find(featureName)->getInt("ability"), 1) << featureName;
  }

  struct Control {
    std::string command;
    const char* feature;
    const char* member;
    int value;
  };
  // Each control is answered with the whole status (cmd 5), from which one member is checked. The
  // flash command carries no state and turns the flash on from its first state. A zoom of 200 is
  // limited to 80, while the others come back as sent.
  const std::vector<Control> controls = {
      {R"({"ver":"1","cmd":7})", "flash", "state", 1},
      {R"({"ver":"1","cmd":9,"data":{"state":200}})", "zoom", "state", 80},
      {R"({"ver":"1","cmd":8,"data":{"state":2}})", "angle", "state", 2},
      {R"({"ver":"1","cmd":15,"data":{"state":30}})", "blur", "strength", 30},
      {R"({"ver":"1","cmd":10,"data":{"state":1,"sensitivity":2,"size":3}})", "tracking", "size", 3},
      {R"({"ver":"1","cmd":16,"data":{"capture_enable":1}})", "mute_loop", "capture_enable", 1},
  };
  for (const Control& control : controls) {
    receive(control.command);
    const JsonValue answer = last();
    ASSERT_EQ(answer.getInt("cmd"), 5) << control.command;
    EXPECT_EQ(answer.find("data")->find(control.feature)->getInt(control.member), control.value) << control.command;
  }
  receive(R"({"ver":"1","cmd":4})");
  // The switch moves from camera 0 to camera 1 of the list above.
  EXPECT_EQ(last().find("data")->getInt("cameraId"), 1);
  receive(R"({"ver":"1","cmd":8,"data":{"state":7}})");  // not an angle the phone offers
  // Code 5 rejects the value of a command that is itself allowed here, while code 4 rejects the
  // command.
  EXPECT_EQ(m_sent.back(), R"({"ver":"1","cmd":65535,"data":{"code":5,"cmd":8}})");
}

}  // namespace
