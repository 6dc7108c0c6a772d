// The real-time media library against the phone simulator's WebRTC sender on 127.0.0.1, through the
// library's C calls as the plug-in makes them.
#include <gtest/gtest.h>

#include "RtcTestPeer.h"
#include "WebRtcStreamer.h"
#include "platform/rtc/Nimbra20.h"
#include "platform/rtc/RtcConnection.h"
#include "support/TestSupport.h"

namespace {

using platform::rtc::RtcConnection;
using vcamphone::WebRtcStreamer;

constexpr double kSignalSeconds = 10;

WebRtcStreamer::Settings smallStream() {
  WebRtcStreamer::Settings settings;
  settings.width = 320;
  settings.height = 180;
  settings.fps = 30;
  settings.bitRate = 600000;
  return settings;
}

int64_t openConnection(int32_t port) {
  NB_ConnectionConfig config{};
  config.localUdpPort = port;
  return createConnection(&config);
}

// Loopback only: tests never reach another interface. Set before any thread exists (GStreamer's threads
// read the environment).
// NOLINTNEXTLINE(concurrency-mt-unsafe)
const bool kLoopbackOnly = ::setenv("NIMBRA_ICE_ADDRESSES", "127.0.0.1", 1) == 0;

class RtcConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kLoopbackOnly); }
};

struct CodecCase {
  const char* name;
  bool needsH265Encoder;
};

class RtcCodecTest : public RtcConnectionTest, public ::testing::WithParamInterface<CodecCase> {};

// Offer → answer → candidates back to the phone → connected → NV12 pictures with the phone's stamps in
// order; after close nothing more comes.
TEST_P(RtcCodecTest, ReceivesStampedPicturesInOrder) {
  const CodecCase& codec = GetParam();
  WebRtcStreamer phone(smallStream());
  if (codec.needsH265Encoder && !phone.canEncodeH265()) {
    GTEST_SKIP() << "no H.265 encoder";
  }
  std::string offer;
  std::string error;
  ASSERT_TRUE(phone.start({{codec.name}, "127.0.0.1"}, &offer, &error)) << error;

  const int64_t peer = openConnection(0);
  ASSERT_GT(peer, 0);
  RtcTestPeer recorder;
  recorder.attach(peer);
  EXPECT_EQ(setVideoMaxFpsAndBitrate(peer, 60, 8000000), 0);
  EXPECT_EQ(addVideoTrack(peer, 1), 0);
  ASSERT_EQ(processSdp(peer, offer.c_str(), RtcTestPeer::answerCallback()), 0);

  std::string answer;
  ASSERT_TRUE(recorder.waitAnswer(&answer, kSignalSeconds));
  EXPECT_NE(answer.find("x-google-max-bitrate=8000"), std::string::npos) << answer;
  ASSERT_TRUE(phone.takeAnswer(answer, &error)) << error;
  EXPECT_EQ(phone.codec(), codec.name);
  // Our candidates go to the phone as the plug-in relays them.
  ASSERT_TRUE(recorder.waitCandidates(1, kSignalSeconds));
  for (const std::string& candidate : recorder.candidates()) {
    EXPECT_EQ(candidate.rfind("candidate:", 0), 0u) << candidate;
    EXPECT_NE(candidate.find("127.0.0.1"), std::string::npos) << candidate;
    phone.addRemoteCandidate(candidate);
  }
  ASSERT_TRUE(recorder.waitState(NB_ICE_CONNECTED, kSignalSeconds));
  ASSERT_TRUE(recorder.waitPictures(15, kSignalSeconds));

  EXPECT_EQ(closeConnection(peer), 0);
  const size_t callbacksAtClose = recorder.callbackCount();
  phone.stop();

  const std::vector<RtcTestPeer::Picture> pictures = recorder.pictures();
  int64_t last = -1;
  size_t stamped = 0;
  for (const RtcTestPeer::Picture& picture : pictures) {
    EXPECT_EQ(picture.width, 320u);
    EXPECT_EQ(picture.height, 180u);
    EXPECT_GE(picture.pitch, picture.width);
    if (picture.stamp) {
      EXPECT_GT(static_cast<int64_t>(picture.stamp->frameNumber), last) << "out of order";
      last = picture.stamp->frameNumber;
      ++stamped;
    }
  }
  EXPECT_GE(stamped, pictures.size() - 1);
  EXPECT_EQ(recorder.callbackCount(), callbacksAtClose) << "a callback came after closeConnection";
  EXPECT_EQ(closeConnection(peer), -1);
  EXPECT_EQ(addCandidate(peer, "candidate:1 1 UDP 1 127.0.0.1 9 typ host"), -1);
}

INSTANTIATE_TEST_SUITE_P(Codecs, RtcCodecTest,
                         ::testing::Values(CodecCase{"h264", false}, CodecCase{"h265", true}, CodecCase{"vp8", false},
                                           CodecCase{"vp9", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A connection closed from inside its own video callback cannot wait there for its streaming thread: the
// close returns at once, and no callback comes after it.
TEST_F(RtcConnectionTest, ClosingFromItsOwnCallbackEndsItWithoutWaiting) {
  WebRtcStreamer phone(smallStream());
  std::string offer;
  std::string error;
  ASSERT_TRUE(phone.start({}, &offer, &error)) << error;
  const int64_t peer = openConnection(0);
  ASSERT_GT(peer, 0);
  RtcTestPeer recorder;
  recorder.attach(peer);
  recorder.closeOnFirstPicture();
  addVideoTrack(peer, 1);
  processSdp(peer, offer.c_str(), RtcTestPeer::answerCallback());
  std::string answer;
  ASSERT_TRUE(recorder.waitAnswer(&answer, kSignalSeconds));
  ASSERT_TRUE(phone.takeAnswer(answer, &error)) << error;
  ASSERT_TRUE(recorder.waitCandidates(1, kSignalSeconds));
  for (const std::string& candidate : recorder.candidates()) {
    phone.addRemoteCandidate(candidate);
  }
  ASSERT_TRUE(recorder.waitPictures(1, kSignalSeconds));
  EXPECT_EQ(recorder.closeResult(), 0);
  // The phone keeps sending at 30 fps: a second picture would come within this wait if the close had
  // not held.
  EXPECT_FALSE(recorder.waitPictures(2, 1.0));
  EXPECT_EQ(closeConnection(peer), -1);
  phone.stop();
  // The loop thread that ran the teardown is not left to itself: it hands itself to the library's reaper
  // (nothing else reaps in this test, so it stays held until joined here).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (RtcConnection::reaper().held() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(RtcConnection::reaper().held(), 1u);
  RtcConnection::reaper().joinAll();
  EXPECT_EQ(RtcConnection::reaper().held(), 0u);
}

// Failures end in a bounded time with the error first, then ICE state failed (4), once each.
TEST_F(RtcConnectionTest, TakenLocalPortEndsWithNoLocalCandidate) {
  HeldUdpPort held;
  ASSERT_NE(held.port(), 0);
  WebRtcStreamer phone(smallStream());
  std::string offer;
  std::string error;
  ASSERT_TRUE(phone.start({}, &offer, &error)) << error;
  const int64_t peer = openConnection(held.port());
  ASSERT_GT(peer, 0);
  RtcTestPeer recorder;
  recorder.attach(peer);
  addVideoTrack(peer, 1);
  processSdp(peer, offer.c_str(), RtcTestPeer::answerCallback());
  int32_t reported = 0;
  ASSERT_TRUE(recorder.waitError(&reported, kSignalSeconds));
  EXPECT_EQ(reported, NB_ERROR_NO_LOCAL_CANDIDATE);
  ASSERT_TRUE(recorder.waitState(NB_ICE_FAILED, 1));
  EXPECT_TRUE(recorder.candidates().empty());
  EXPECT_EQ(closeConnection(peer), 0);
}

struct OfferCase {
  const char* name;
  const char* offer;
  int32_t error;
};

constexpr char kAv1Offer[] =
    "v=0\r\no=- 1 0 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 45\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\na=sendonly\r\na=rtcp-mux\r\n"
    "a=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\na=setup:actpass\r\n"
    "a=fingerprint:sha-256 "
    "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF\r\n"
    "a=rtpmap:45 AV1/90000\r\n";
constexpr char kAudioOffer[] =
    "v=0\r\no=- 1 0 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\n"
    "a=mid:0\r\na=rtpmap:111 opus/48000/2\r\n";

class RtcOfferErrorTest : public RtcConnectionTest, public ::testing::WithParamInterface<OfferCase> {};

TEST_P(RtcOfferErrorTest, EndsWithItsReason) {
  const int64_t peer = openConnection(0);
  ASSERT_GT(peer, 0);
  RtcTestPeer recorder;
  recorder.attach(peer);
  addVideoTrack(peer, 1);
  EXPECT_EQ(processSdp(peer, GetParam().offer, RtcTestPeer::answerCallback()), 0);
  int32_t reported = 0;
  ASSERT_TRUE(recorder.waitError(&reported, kSignalSeconds));
  EXPECT_EQ(reported, GetParam().error);
  ASSERT_TRUE(recorder.waitState(NB_ICE_FAILED, 1));
  std::string answer;
  EXPECT_FALSE(recorder.waitAnswer(&answer, 0));
  EXPECT_EQ(closeConnection(peer), 0);
}

INSTANTIATE_TEST_SUITE_P(Offers, RtcOfferErrorTest,
                         ::testing::Values(OfferCase{"OnlyAv1", kAv1Offer, NB_ERROR_NO_DECODABLE_VIDEO},
                                           OfferCase{"NoVideo", kAudioOffer, NB_ERROR_BAD_OFFER},
                                           OfferCase{"NoSdp", "hello", NB_ERROR_BAD_OFFER}),
                         [](const auto& info) { return std::string(info.param.name); });

// A phone that never takes the answer never answers our checks: the connection gives up at its ICE
// time-out (10 s in the library; shortened here).
TEST_F(RtcConnectionTest, IceThatNeverConnectsTimesOut) {
  WebRtcStreamer phone(smallStream());
  std::string offer;
  std::string error;
  ASSERT_TRUE(phone.start({}, &offer, &error)) << error;
  platform::rtc::RtcConnection::Options options;
  options.id = 1000;
  options.iceTimeout = std::chrono::milliseconds(500);
  std::shared_ptr<platform::rtc::RtcConnection> connection = platform::rtc::RtcConnection::create(options, &error);
  ASSERT_TRUE(connection) << error;
  RtcTestPeer recorder;
  recorder.attachDirect(*connection);
  connection->addVideoTrack();
  connection->processSdp(offer, RtcTestPeer::answerCallback());
  int32_t reported = 0;
  ASSERT_TRUE(recorder.waitError(&reported, kSignalSeconds));
  EXPECT_EQ(reported, NB_ERROR_ICE_TIMEOUT);
  EXPECT_FALSE(recorder.waitState(NB_ICE_CONNECTED, 0));
  connection->close();
}

// Calls with unknown handles or missing arguments are refused, not crashed on.
TEST(RtcLibraryCalls, RefuseUnknownHandlesAndMissingArguments) {
  EXPECT_EQ(createConnection(nullptr), 0);
  EXPECT_EQ(processSdp(123456, "v=0", RtcTestPeer::answerCallback()), -1);
  EXPECT_EQ(addCandidate(123456, "candidate:x"), -1);
  EXPECT_EQ(closeConnection(0), -1);
  EXPECT_EQ(renderFrame(123456, nullptr), -1);
  EXPECT_EQ(closeRender(123456), -1);
  NB_RenderConfig none{};
  EXPECT_EQ(createRender(&none), 0);
  // This machine has the whole receive path (the suite's other tests use it).
  EXPECT_EQ(checkMediaSupport(), 1);
}

}  // namespace
