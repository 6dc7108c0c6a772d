/*
 * Covers answers the engine gives directly to its caller: whether it can be created, which picture
 * format it would deliver, and how a refused WebRTC start ends. The creation and format query
 * tests install a new fake device system for each case and build a new engine on it. They leave it
 * to the fixture's destructor to put back the system that was there before the test.
 */
#include <gtest/gtest.h>

#include "CameraDevice.h"
#include "EngineFixture.h"
#include "NimbraWrapper.h"
#include "support/FakeNimbraLibrary.h"

using namespace platform::vcam;

namespace {

TEST_F(EngineTest, CreationAcceptsComponentVersionsUpToTwo) {
  struct Case {
    bool withDevice;
    uint32_t version;
    bool created;
    int32_t errorCode;
    const char* logged;
  };
  // Without a device the version column has no effect. The 77 in the successful rows is the value
  // errorCode starts with, so it proves that creation did not write to it.
  const Case cases[] = {
      {false, 2, false, IpCameraEngine::kErrorNoCameraDevice, "Not valid CameraDevice."},
      {true, 3, false, IpCameraEngine::kErrorVersionTooHigh, "The Camera version is too high to support, version: 3"},
      {true, 0, true, 77, "camera version: 0"},
      {true, 1, true, 77, "camera version: 1"},
      {true, 2, true, 77, "camera version: 2"},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testing::Message() << "version " << testCase.version << " device " << testCase.withDevice);
    auto system = std::make_shared<FakeVcamSystem>();
    if (testCase.withDevice) {
      FakeVcamDevice::Options options;
      options.version = testCase.version;
      system->addDevice(options)->setState(kVcamStateStreaming);
    }
    setDeviceSystem(system);
    // One capture per case, so that a message from an earlier case cannot satisfy the check. It is
    // declared before the engine and therefore still exists while the engine is destroyed.
    LogCapture log;
    int32_t errorCode = 77;  // written only on failure
    std::unique_ptr<IpCameraEngine> engine = createEngine(&errorCode);
    EXPECT_EQ(engine != nullptr, testCase.created);
    EXPECT_EQ(errorCode, testCase.errorCode);
    EXPECT_TRUE(log.contains(testCase.logged));
    if (engine) {
      EXPECT_EQ(engine->getCameraVersion(), testCase.version);
      // The state at creation is taken over without a report.
      EXPECT_EQ(engine->getCameraState(), HW_STATE_STREAMING);
      EXPECT_TRUE(m_reports.cameraStates().empty());
    }
  }
}

// A FOURCC holds its first character in the lowest byte: 0x3231564E is 4E 56 31 32 from the low
// end, which reads N, V, 1, 2. Codes without a matching pixel format give -1.
TEST(EngineFormats, FourccMapsToTheFfmpegPixelFormat) {
  const std::pair<uint32_t, int32_t> cases[] = {
      {0, 3},                                // packed B, G, R has no FOURCC
      {0x3231564E, 23},                      // 'NV12'
      {0x32595559, 1},                       // 'YUY2'
      {0x30323449, 0},                       // 'I420': planar 4:2:0
      {makeFourcc('Y', 'V', '1', '2'), -1},  // a format we cannot produce
      {makeFourcc('M', 'J', 'P', 'G'), -1},
  };
  for (const auto& [fourcc, pixelFormat] : cases) {
    EXPECT_EQ(IpCameraEngine::pixelFormatFromFourcc(fourcc), pixelFormat) << std::hex << fourcc;
  }
}

TEST_F(EngineTest, FormatQueryTakesTheCameraWishOnlyWhileItStreams) {
  struct Case {
    const char* name;
    uint32_t version;
    uint32_t state;
    bool acceptableFails;
    bool deliverWithDefaults;
    IpCameraEngine::StreamFormat expected;  // device: set means the engine's device
  };
  // Only a marker for "not null" in the table. The checks compare it with nullptr and must never
  // dereference it.
  CameraDevice* const device = reinterpret_cast<CameraDevice*>(1);
  // The default size is 1280x720, and the default format depends on the component version: 3 for
  // version 1, 1 for version 2. The deliverWithDefaults flag matters only when a streaming
  // camera's wish cannot be read; an idle camera gets no device even with the flag set.
  const Case cases[] = {
      {"idle, version 1", 1, kVcamStateIdle, false, false, {1280, 720, 3, nullptr}},
      {"idle, version 2", 2, kVcamStateIdle, false, true, {1280, 720, 1, nullptr}},
      {"unknown state counts as idle", 2, 7, false, false, {1280, 720, 1, nullptr}},
      {"streaming", 2, kVcamStateStreaming, false, false, {1920, 1080, 1, device}},
      {"streaming, unreadable wish", 2, kVcamStateStreaming, true, false, {1280, 720, 1, nullptr}},
      {"streaming, unreadable wish, delivery kept", 1, kVcamStateStreaming, true, true, {1280, 720, 3, device}},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    auto system = std::make_shared<FakeVcamSystem>();
    FakeVcamDevice::Options options;
    options.version = testCase.version;
    std::shared_ptr<FakeVcamDevice> fake = system->addDevice(options);
    setDeviceSystem(system);
    std::unique_ptr<IpCameraEngine> engine = createEngine();
    ASSERT_NE(engine, nullptr);
    // Changed after creation, without an event and with the clock standing still, so no poll falls
    // due before the query.
    fake->setState(testCase.state, false);
    fake->setAcceptableData(1920, 1080, kFourccYuy2);
    fake->setReadFails(VCAM_PROP_ACCEPTABLE_DATA, testCase.acceptableFails);
    LogCapture log;
    const IpCameraEngine::StreamFormat format = engine->queryStreamFormat(testCase.deliverWithDefaults);
    EXPECT_EQ(format.width, testCase.expected.width);
    EXPECT_EQ(format.height, testCase.expected.height);
    EXPECT_EQ(format.pixelFormat, testCase.expected.pixelFormat);
    EXPECT_EQ(format.device != nullptr, testCase.expected.device != nullptr);
    // The state is kept as the device gave it: 7 is treated as idle for the format but still comes
    // back as 7.
    EXPECT_EQ(engine->getCameraState(), static_cast<_HARDWARE_STATE>(testCase.state));
    EXPECT_EQ(log.contains("startRtsp: getAcceptableData fail."), testCase.acceptableFails);
  }
}

// A WebRTC start that the library refuses fails cleanly: false, nothing kept, nothing reported, and the
// engine can start again.
TEST_F(EngineTest, WebRtcStartFailsWhenTheLibraryRefusesTheConnection) {
  FakeNimbraLibrary library;
  // A connection result of 0 is how the library refuses.
  library.setConnectionResult(0);
  IpCameraEngine::Platform platform;
  // The real wrapper runs here on the fake library's function table. The lambda captures that
  // library by reference, so it is declared before the engine and outlives it.
  platform.webrtcFactory = [&](platform::WindowHandle window, WebRtcSession::AnswerCallback onAnswer,
                               WebRtcSession::CandidateCallback onCandidate, WebRtcSession::StateCallback onState) {
    return std::make_unique<NimbraWrapper>(window, std::move(onAnswer), std::move(onCandidate), std::move(onState),
                                           NimbraWrapper::Environment{library.table(), &m_clock});
  };
  std::unique_ptr<IpCameraEngine> engine = createEngine(nullptr, std::move(platform));
  ASSERT_NE(engine, nullptr);
  EXPECT_FALSE(engine->startWebRTC("v=0\r\n", nullptr, 50000));
  EXPECT_TRUE(m_log.contains("createConnection failed"));
  EXPECT_FALSE(engine->startWebRTC("v=0\r\n", nullptr, 50000));  // not "already started"
  EXPECT_FALSE(m_log.contains("startWebRTC already started"));
  EXPECT_TRUE(m_reports.streamStates().empty());
  EXPECT_TRUE(engine->stop());
}

}  // namespace
