#include <gtest/gtest.h>

#include <thread>

#include "EngineFixture.h"
#include "IpCameraVideoDecoder.h"

using namespace platform::vcam;
using namespace std::chrono_literals;

namespace {

class EngineStream : public EngineTest {
 protected:
  // Writes one clip and waits until the device has more pictures than before.
  void nextPictures(PipedStream& stream) {
    const size_t before = m_device->frameCount();
    stream.writeClip();
    ASSERT_TRUE(m_device->waitForFrames(before + 1, 10s));
  }

  TempDir m_dir;
};

TEST_F(EngineStream, ConsumerFormatChangeReachesTheNextFramesWithoutARestart) {
  m_device->setAcceptableData(320, 180, kFourccYuy2);
  m_device->setState(kVcamStateStreaming, false);
  std::unique_ptr<IpCameraEngine> engine = createEngine();
  ASSERT_TRUE(watcherParksAt(1000ms));
  PipedStream stream(m_dir);
  ASSERT_TRUE(engine->startRtsp(stream.path().c_str()));
  const std::shared_ptr<IpCameraVideoDecoder> decoder = engine->currentDecoder();
  nextPictures(stream);
  EXPECT_EQ(m_device->lastFrame().size(), pictureBytes(320, 180, 1));

  m_device->setAcceptableData(160, 90, kFourccNv12);
  settle(kVcamStateStreaming);
  // Pictures already on their way may still have the old size; the ones decoded after the change do not.
  nextPictures(stream);
  nextPictures(stream);
  EXPECT_EQ(m_device->lastFrame().size(), pictureBytes(160, 90, 23));
  EXPECT_EQ(engine->currentDecoder(), decoder);
  EXPECT_EQ(m_reports.streamStates(),
            (std::vector<EngineReports::StreamReport>{{DECODER_STATE_STARTING, END_REASON_NONE},
                                                      {DECODER_STATE_RUNNING, END_REASON_NONE}}));
  EXPECT_TRUE(m_reports.cameraStates().empty());  // the state never changed
}

TEST_F(EngineStream, DeliveryFollowsTheCameraStateWhileTheStreamRuns) {
  std::unique_ptr<IpCameraEngine> engine = createEngine();
  ASSERT_TRUE(watcherParksAt(1000ms));
  engine->setDecodeForPreview(true);
  PipedStream stream(m_dir);
  ASSERT_TRUE(engine->startRtsp(stream.path().c_str()));
  EXPECT_TRUE(m_log.contains("startRtsp: " + stream.path() + ", m_cameraState 0."));
  stream.writeClip();
  // A picture reached the preview, and none the camera: the push thread delivers before it offers.
  ASSERT_TRUE(m_reports.waitForPreviewFrames(1));
  EXPECT_EQ(m_device->frameCount(), 0u);

  m_device->setAcceptableData(320, 180, kFourccYuy2);
  settle(kVcamStateStreaming);
  nextPictures(stream);
  nextPictures(stream);
  EXPECT_EQ(m_device->lastFrame().size(), pictureBytes(320, 180, 1));

  EXPECT_TRUE(engine->stop());
  EXPECT_EQ(engine->currentDecoder(), nullptr);
  // A stream can start again at once, on the next announcement.
  TempDir nextDir;
  PipedStream next(nextDir);
  ASSERT_TRUE(engine->startRtsp(next.path().c_str()));
  nextPictures(next);
  EXPECT_EQ(m_reports.cameraStates(), (std::vector<_HARDWARE_STATE>{HW_STATE_STREAMING}));
}

TEST_F(EngineStream, RefusesAnEmptyLocationAndASecondDecoder) {
  std::unique_ptr<IpCameraEngine> engine = createEngine();
  EXPECT_FALSE(engine->startRtsp(nullptr));
  EXPECT_FALSE(engine->startRtsp(""));
  EXPECT_TRUE(m_log.contains("startRtsp: empty url."));
  EXPECT_EQ(engine->currentDecoder(), nullptr);

  PipedStream stream(m_dir);
  ASSERT_TRUE(engine->startRtsp(stream.path().c_str()));
  const std::shared_ptr<IpCameraVideoDecoder> running = engine->currentDecoder();
  EXPECT_FALSE(engine->startRtsp("/elsewhere.sdp"));
  EXPECT_TRUE(m_log.contains("startRtsp already have a decoder"));
  EXPECT_EQ(engine->currentDecoder(), running);
  EXPECT_EQ(running->url(), stream.path());
  engine->setDecodeForPreview(true);
  stream.writeClip();
  EXPECT_TRUE(m_reports.waitForPreviewFrames(1));  // the running decoder was left alone
}

TEST_F(EngineStream, DecoderEndIsReleasedBeforeTheOwnerHearsOfIt) {
  struct Case {
    const char* name;
    bool pause;  // the window's pause instead of the end of the input
    IpCameraVideoDecoderEndReason reason;
  };
  for (const Case& testCase : {Case{"end of input", false, END_REASON_READ}, Case{"pause", true, END_REASON_STOPPED}}) {
    SCOPED_TRACE(testCase.name);
    EngineReports reports;
    std::unique_ptr<IpCameraEngine> engine = reports.create(nullptr, {&m_clock, {}});
    std::atomic<bool> releasedFirst{false};
    reports.onStreamState([&](IpCameraEngine* reporting, IpCameraVideoDecoderState state) {
      if (state == DECODER_STATE_STOPPED) {
        releasedFirst = reporting->currentDecoder() == nullptr;
      }
    });
    TempDir dir;
    PipedStream stream(dir);
    ASSERT_TRUE(engine->startRtsp(stream.path().c_str()));
    stream.writeClip();
    ASSERT_TRUE(reports.waitForStreamState(DECODER_STATE_RUNNING));
    if (testCase.pause) {
      engine->pauseStream();
      EXPECT_NE(engine->currentDecoder(), nullptr);  // until its own report
      stream.writeClip();                            // the loop looks at the flag after a packet
    } else {
      stream.finish();
    }
    ASSERT_TRUE(reports.waitForStreamState(DECODER_STATE_STOPPED));
    EXPECT_TRUE(releasedFirst.load());
    EXPECT_EQ(reports.streamStates().back(), (EngineReports::StreamReport{DECODER_STATE_STOPPED, testCase.reason}));
    EXPECT_EQ(engine->currentDecoder(), nullptr);
  }
}

TEST_F(EngineStream, DestructionWhileDecodingAndWatchingLeavesNothingRunning) {
  m_device->setAcceptableData(320, 180, kFourccYuy2);
  m_device->setState(kVcamStateStreaming, false);
  std::unique_ptr<IpCameraEngine> engine = createEngine();
  engine->setDecodeForPreview(true);
  PipedStream stream(m_dir);
  ASSERT_TRUE(engine->startRtsp(stream.path().c_str()));
  nextPictures(stream);
  std::weak_ptr<IpCameraVideoDecoder> decoder = engine->currentDecoder();
  // A settle is pending and pictures are on their way while the engine goes.
  m_device->setState(kVcamStateIdle);
  ASSERT_TRUE(watcherParksAt(elapsed() + 300ms));
  stream.writeClip();
  engine.reset();
  m_reports.forbid();
  m_clock.advance(2000ms);
  // The end of the input lets a decode loop that waits for data see that it was stopped.
  stream.finish();
  // The decoder's threads hold it until they end; they end on their own, without the engine.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!decoder.expired() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(decoder.expired());
}

}  // namespace
