/*
 * Checks how the engine's watcher turns camera state changes into reports, on a fake clock so that
 * no test sleeps through a settle time. Scripted cases change the device or move the clock, wait
 * until the watcher is parked at the expected deadline, then compare the reports so far. Two
 * further tests follow a WebRTC session from start to stop and destroy an engine in the middle of
 * a settle. The watcher runs on its own thread, so results are read only after a park or a stop.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>

#include "EngineFixture.h"

using namespace platform::vcam;
using namespace std::chrono_literals;

namespace {

// One step of a script against the watcher, and where the watcher waits afterwards (time since the
// test's start) together with the camera states reported so far.
struct Step {
  // Signal changes the state and raises the device's event; Quiet changes it without one, so the
  // poll has to find it. FailStateReads breaks reads of the state, raises the event and ignores
  // value.
  enum Action { Signal, Quiet, Advance, FailStateReads } action;
  int value;  // the state for Signal and Quiet, milliseconds for Advance
  // An absolute deadline, not a distance from the step: a signal at 200 ms gives 500, and it is
  // still 500 after a further advance of 299.
  int parksAtMs;
  std::vector<int> reported;
};

struct WatchCase {
  const char* name;
  uint32_t initialState;
  std::vector<Step> steps;
};

class CameraWatch : public EngineTest, public testing::WithParamInterface<WatchCase> {};

TEST_P(CameraWatch, DebouncesTheCameraState) {
  const WatchCase& testCase = GetParam();
  m_device->setState(testCase.initialState, false);
  std::unique_ptr<IpCameraEngine> engine = createEngine();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(watcherParksAt(1000ms));
  for (size_t i = 0; i < testCase.steps.size(); ++i) {
    const Step& step = testCase.steps[i];
    SCOPED_TRACE(testing::Message() << "step " << i);
    switch (step.action) {
      case Step::Signal:
        m_device->setState(static_cast<uint32_t>(step.value), true);
        break;
      case Step::Quiet:
        m_device->setState(static_cast<uint32_t>(step.value), false);
        break;
      case Step::Advance:
        m_clock.advance(std::chrono::milliseconds(step.value));
        break;
      case Step::FailStateReads:
        m_device->setReadFails(VCAM_PROP_STATE, true);
        m_device->signalEvents();
        break;
    }
    // Later steps build on the clock position and deadline left here, so a wrong one ends the
    // script. A deadline that stays at 300 after 299 ms shows that nothing was committed early.
    ASSERT_TRUE(watcherParksAt(std::chrono::milliseconds(step.parksAtMs)));
    std::vector<int> reported;
    for (_HARDWARE_STATE state : m_reports.cameraStates()) {
      reported.push_back(state);
    }
    EXPECT_EQ(reported, step.reported);
  }
  // The engine's own state must agree with the last report. A script without reports, such as the
  // flip back to 2, must leave the initial state in place.
  const std::vector<_HARDWARE_STATE> reported = m_reports.cameraStates();
  EXPECT_EQ(engine->getCameraState(),
            reported.empty() ? static_cast<_HARDWARE_STATE>(testCase.initialState) : reported.back());
}

// The deadlines follow from a settle time of 300 ms and a poll every 1000 ms. A quiet change to 2
// is found by the poll at 1000, settles until 1300 and is reported there, with the next poll due
// at 2300. So a start found by a poll still settles, while a signalled one is reported at once.
INSTANTIATE_TEST_SUITE_P(
    Scripts, CameraWatch,
    testing::Values(
        WatchCase{"SignalledChangeSettlesAfter300ms",
                  2,
                  {{Step::Signal, 0, 300, {}}, {Step::Advance, 299, 300, {}}, {Step::Advance, 1, 1300, {0}}}},
        // A consumer who starts is not kept waiting for the settle time; its leaving is.
        WatchCase{"AConsumerWhoStartsIsServedAtOnce",
                  0,
                  {{Step::Signal, 2, 1000, {2}},
                   {Step::Signal, 0, 300, {2}},
                   {Step::Advance, 300, 1300, {2, 0}},
                   {Step::Signal, 2, 1300, {2, 0, 2}}}},
        WatchCase{"EverySignalRestartsTheSettleTime",
                  2,
                  {{Step::Signal, 0, 300, {}},
                   {Step::Advance, 200, 300, {}},
                   {Step::Signal, 0, 500, {}},
                   {Step::Advance, 299, 500, {}},
                   {Step::Advance, 1, 1500, {0}}}},
        WatchCase{"FlipBackWithinTheSettleTimeIsNoChange",
                  2,
                  {{Step::Signal, 0, 300, {}},
                   {Step::Advance, 100, 300, {}},
                   {Step::Signal, 2, 400, {}},
                   {Step::Advance, 300, 1400, {}}}},
        WatchCase{"QuietChangeIsPolledThenSettles",
                  0,
                  {{Step::Quiet, 2, 1000, {}}, {Step::Advance, 1000, 1300, {}}, {Step::Advance, 300, 2300, {2}}}},
        WatchCase{"TheValueReadAtTheSignalIsCommitted",
                  2,
                  {{Step::Signal, 0, 300, {}},
                   {Step::Quiet, 2, 300, {}},
                   {Step::Advance, 300, 1300, {0}},
                   {Step::Advance, 1000, 1600, {0}},
                   {Step::Advance, 300, 2600, {0, 2}}}},
        WatchCase{
            "UnreadableStateCountsAsIdle", 2, {{Step::FailStateReads, 0, 300, {}}, {Step::Advance, 300, 1300, {0}}}}),
    [](const testing::TestParamInfo<WatchCase>& info) { return std::string(info.param.name); });

// A WebRTC session as the transport seam sees the engine: what it was given, in order.
class RecordingSession final : public WebRtcSession {
 public:
  // The vector is borrowed and must outlive the session, since even the destructor writes to it.
  explicit RecordingSession(std::vector<std::string>* calls) : m_calls(calls) {}
  ~RecordingSession() override { m_calls->push_back("closed"); }
  int64_t initNimbra(const char* offer, CameraDevice* device, int32_t port) override {
    m_calls->push_back("init " + std::string(offer) + " " + (device ? "device " : "none ") + std::to_string(port));
    return 42;
  }
  bool UpdateCameraDeviceParameter(uint32_t width, uint32_t height, int32_t format, CameraDevice* device) override {
    m_calls->push_back("update " + std::to_string(width) + "x" + std::to_string(height) + " " + std::to_string(format) +
                       (device ? " device" : " none"));
    return true;
  }
  void clearCameraDevice() override { m_calls->push_back("clear"); }

 private:
  std::vector<std::string>* m_calls;
};

TEST_F(EngineTest, WebRtcSessionFollowsTheCameraWish) {
  std::vector<std::string> calls;  // written on this thread and on the watcher thread, read after a park
  IpCameraEngine::Platform platform;
  platform.webrtcFactory = [&](platform::WindowHandle, const WebRtcSession::AnswerCallback&,
                               const WebRtcSession::CandidateCallback&, const WebRtcSession::StateCallback&) {
    return std::make_unique<RecordingSession>(&calls);
  };
  m_device->setAcceptableData(640, 360, kFourccNv12);
  m_device->setState(kVcamStateStreaming, false);
  std::unique_ptr<IpCameraEngine> engine = createEngine(nullptr, std::move(platform));
  ASSERT_TRUE(watcherParksAt(1000ms));
  ASSERT_TRUE(engine->startWebRTC("offer", nullptr, 50123));
  EXPECT_FALSE(engine->startWebRTC("offer", nullptr, 50123));
  EXPECT_TRUE(m_log.contains("startWebRTC already started"));

  settle(kVcamStateIdle);
  m_device->setAcceptableData(1280, 720, kFourccYuy2);
  // The wish set while the camera was idle causes no call of its own; it reaches the session with
  // this start, as 1280x720 in pixel format 1.
  settle(kVcamStateStreaming);
  // The consumer changes its format while the camera keeps streaming.
  m_device->setAcceptableData(320, 240, 0);
  settle(kVcamStateStreaming);
  engine->stop();
  // The final "closed" comes from the session's destructor, so stop() itself must release the
  // session, not the engine's destruction.
  EXPECT_EQ(calls, (std::vector<std::string>{"init offer device 50123", "update 640x360 23 device", "clear",
                                             "update 1280x720 1 device", "update 320x240 3 device", "closed"}));
  EXPECT_EQ(m_reports.cameraStates(), (std::vector<_HARDWARE_STATE>{HW_STATE_IDLE, HW_STATE_STREAMING}));
}

// The threads of this process that carry `name`.
int threadsNamed(const std::string& name) {
  // Linux lists each thread as a directory with its name in comm. A thread that ends before its
  // file is opened yields no line and is not counted.
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  while (dirent* entry = readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string threadName;
    if (std::getline(comm, threadName) && threadName == name) {
      ++count;
    }
  }
  closedir(tasks);
  return count;
}

TEST_F(EngineTest, DestructionJoinsTheWatcherMidSettle) {
  std::unique_ptr<IpCameraEngine> engine = createEngine();
  ASSERT_TRUE(watcherParksAt(1000ms));
  EXPECT_EQ(threadsNamed("vc-camwatch"), 1);
  m_device->setState(kVcamStateStreaming, false);
  m_clock.advance(1000ms);  // the poll notices it and settles
  ASSERT_TRUE(watcherParksAt(1300ms));
  // The clock stands at 1000 and the watcher waits for 1300. Nobody moves the clock here, so
  // destruction must wake the watcher and not wait for its deadline.
  engine.reset();
  m_reports.forbid();
  EXPECT_EQ(threadsNamed("vc-camwatch"), 0);
  EXPECT_EQ(m_device->enabledEventCount(), 0u);  // the watch was given back
  // This takes the clock to 3000, well past the settle's end at 1300, so a commit still pending
  // would be caught as a forbidden report.
  m_clock.advance(2000ms);
  EXPECT_TRUE(m_reports.cameraStates().empty());
}

}  // namespace
