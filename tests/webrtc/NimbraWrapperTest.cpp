/*
 * Runs a wrapper against a scripted media library, a fake clock and a fake camera, and checks what
 * it calls, reports and delivers from start to close. Library events enter through the fake, find
 * the wrapper by connection handle, and leave as answers, candidates and state reports collected
 * under one mutex, or as pictures at the fake device. A report can come from the wrapper's own
 * watch thread, so tests wait for it in real time, while the time-outs themselves run on the fake
 * clock. A test that moves the clock must first see the watch waiting on it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <regex>

#include "CameraDevice.h"
#include "LiveThreadCount.h"
#include "NimbraWrapper.h"
#include "hostcore/HostCore.h"
#include "platform/sys/FakeClock.h"
#include "platform/sys/ThreadReaper.h"
#include "platform/vcam/FakeVcamSystem.h"
#include "support/FakeNimbraLibrary.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

using Report = std::pair<IpCameraVideoDecoderState, IpCameraVideoDecoderEndReason>;
// Target formats are handed over as plain integers. The sizes expected below follow from 2, 3 and
// 1.5 bytes per pixel.
constexpr int32_t kYuyv422 = 1;
constexpr int32_t kBgr24 = 3;
constexpr int32_t kNv12 = 23;
constexpr int64_t kPeer = 7;  // the fake's first connection handle

// A wrapper over the scripted library, a fake camera to deliver to, and what the wrapper reported.
class NimbraWrapperTest : public testing::Test {
 protected:
  // Members are initialised in the order of their declaration, so the fake system is installed and
  // has a device before the camera is created. Reordering the fields would break that.
  NimbraWrapperTest()
      : m_system(std::make_shared<platform::vcam::FakeVcamSystem>()),
        m_previousSystem(platform::vcam::setDeviceSystem(m_system)),
        m_device(m_system->addDevice()),
        m_camera(CameraDevice::create(m_clock)) {}

  // The wrapper goes first, because its callbacks write into this fixture. The previous device
  // system comes back only after the wait for its threads.
  ~NimbraWrapperTest() override {
    m_wrapper.reset();
    // The close joins the connect watch; one closed from within its own report may still be on its way out.
    EXPECT_TRUE(LiveThreadCount::waitForNone(10s));
    platform::vcam::setDeviceSystem(m_previousSystem);
  }

  // The assignment builds the new wrapper before it destroys the old one. Both would use handle 7,
  // so a test that makes several resets each before making the next.
  NimbraWrapper& make() {
    m_wrapper = std::make_unique<NimbraWrapper>(
        m_window,
        [this](const char* text) {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_answers.emplace_back(text);
        },
        [this](const char* text) {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_candidates.emplace_back(text);
        },
        [this](IpCameraVideoDecoderState state, IpCameraVideoDecoderEndReason reason) {
          // The hook is copied under the lock and run outside it: a hook may take m_mutex itself,
          // which is not recursive and would deadlock.
          std::function<void()> hook;
          {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reports.emplace_back(state, reason);
            hook = m_onReport;
          }
          if (hook) {
            hook();
          }
          // Notified after the hook, so that a waiter also sees what the hook has changed, such as
          // the destroyed flag of the owner test.
          m_changed.notify_all();
        },
        NimbraWrapper::Environment{m_library.table(), &m_clock});
    return *m_wrapper;
  }

  // An empty offer is allowed: the connection opens and the offer can follow through ProcessSdp.
  NimbraWrapper& started(const char* offer = "v=0 offer") {
    NimbraWrapper& wrapper = make();
    EXPECT_EQ(wrapper.initNimbra(offer, m_camera.get(), 50000), kPeer);
    return wrapper;
  }

  // Returns a copy, since the watch thread may append while the test compares.
  std::vector<Report> reports() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reports;
  }

  // The ten seconds are real time and only bound a failing test. Reports that are already there
  // satisfy the predicate at once.
  bool waitForReports(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, 10s, [&] { return m_reports.size() >= count; });
  }

  // Calls of one kind, in order.
  std::vector<std::string> callsStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& call : m_library.calls()) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      if (call.rfind(prefix, 0) == 0) {
        found.push_back(call);
      }
    }
    return found;
  }

  platform::FakeClock m_clock;
  // The zero point for tests that reckon in absolute fake time. It is read from m_clock and so
  // must be declared after it.
  const platform::Clock::time_point m_start = m_clock.now();
  LogCapture m_log;
  FakeNimbraLibrary m_library;
  std::shared_ptr<platform::vcam::FakeVcamSystem> m_system;
  std::shared_ptr<platform::vcam::DeviceSystem> m_previousSystem;
  std::shared_ptr<platform::vcam::FakeVcamDevice> m_device;
  std::unique_ptr<CameraDevice> m_camera;
  // Its address serves as a distinct handle that is not null; no real window stands behind it.
  int m_windowObject = 0;
  const platform::WindowHandle m_window = reinterpret_cast<platform::WindowHandle>(&m_windowObject);

  // Guards the reports, answers and candidates, which callbacks fill from whichever thread they
  // run on.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Report> m_reports;
  std::vector<std::string> m_answers;
  std::vector<std::string> m_candidates;
  std::function<void()> m_onReport;
  // Declared last, so it would be destroyed before the mutex and the lists its callbacks use.
  std::unique_ptr<NimbraWrapper> m_wrapper;
};

TEST_F(NimbraWrapperTest, StartOpensTheConnectionInOrderAndCloseTearsItDown) {
  started();
  // All callbacks are registered before the offer is processed, so nothing the negotiation
  // produces can arrive unheard. Taking the calls also empties the record, which leaves only the
  // close for the next check.
  EXPECT_EQ(m_library.takeCalls(),
            (std::vector<std::string>{"createConnection port=50000", "registerIceCandidateCallback 7",
                                      "registerIceStateCallback 7", "registerErrorCallback 7",
                                      "setVideoMaxFpsAndBitrate 7 60 8000000", "addVideoTrack 7 1",
                                      "registerVideoDataCallback 7", "createRender mode=1", "processSdp 7 v=0 offer"}));
  EXPECT_EQ(m_library.lastRenderWindow(), reinterpret_cast<uintptr_t>(m_window));
  EXPECT_EQ(reports(), (std::vector<Report>{{DECODER_STATE_STARTING, END_REASON_NONE}}));
  EXPECT_TRUE(m_log.contains("mSessionId 9417886175, mPeerId 7, mRenderId 9"));

  m_wrapper->closeNimbra();
  EXPECT_EQ(LiveThreadCount::count(), 0) << "the connect watch outlived the close";
  // The renderer is closed before the connection that feeds it.
  EXPECT_EQ(m_library.takeCalls(), (std::vector<std::string>{"closeRender 9", "closeConnection 7"}));
  EXPECT_EQ(reports().back(), (Report{DECODER_STATE_STOPPED, END_REASON_STOPPED}));
  // Closed once: a second close and the destruction add nothing.
  m_wrapper->closeNimbra();
  m_wrapper.reset();
  EXPECT_TRUE(m_library.calls().empty());
  // The two are the start and the stop.
  EXPECT_EQ(reports().size(), 2u);
}

TEST_F(NimbraWrapperTest, TheLocalPortGoesToTheLibraryNegativeAsZero) {
  // The handle returned is the same for all three ports; only the port passed on differs, with -5
  // becoming 0.
  for (const auto& [given, sent] : std::vector<std::pair<int32_t, int32_t>>{{-5, 0}, {0, 0}, {50000, 50000}}) {
    SCOPED_TRACE(given);
    EXPECT_EQ(make().initNimbra("v=0", m_camera.get(), given), kPeer);
    EXPECT_EQ(m_library.lastPort(), sent);
    m_wrapper.reset();
  }
}

TEST_F(NimbraWrapperTest, AFailedStartReportsNothingAndLeavesNoPeer) {
  struct Case {
    const char* name;
    int64_t connection;
    int64_t render;
    std::vector<std::string> calls;
    const char* logged;
  };
  // A refused connection leaves nothing to undo. When the renderer is refused, connection 7 is
  // already open, so the start itself must close it.
  const std::vector<Case> cases = {
      {"connection refused", 0, 9, {"createConnection port=50000"}, "createConnection failed 0"},
      {"renderer refused",
       7,
       0,
       {"createConnection port=50000", "registerIceCandidateCallback 7", "registerIceStateCallback 7",
        "registerErrorCallback 7", "setVideoMaxFpsAndBitrate 7 60 8000000", "addVideoTrack 7 1",
        "registerVideoDataCallback 7", "createRender mode=1", "closeConnection 7"},
       "createRender failed 9417886175"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_library.takeCalls();
    m_library.setConnectionResult(c.connection);
    m_library.setRenderResult(c.render);
    // The result 0 is how the caller learns of the failure, as no report is made.
    EXPECT_EQ(make().initNimbra("v=0", m_camera.get(), 50000), 0);
    EXPECT_EQ(m_library.takeCalls(), c.calls);
    EXPECT_TRUE(m_log.contains(c.logged));
    // The static callback looks its wrapper up by handle; -1 shows that nothing is left under 7.
    EXPECT_EQ(NimbraWrapper::OnStateChangeCallback(kPeer, NB_ICE_CONNECTED), -1);
    m_wrapper.reset();
    // The start has cleaned up after itself, so the destruction must not close connection 7 a
    // second time.
    EXPECT_TRUE(m_library.calls().empty());
    EXPECT_TRUE(reports().empty());
  }
}

TEST_F(NimbraWrapperTest, CandidatesBeforeTheOfferFollowItInArrivalOrder) {
  // Opens the connection without an offer, so candidates have to wait in the wrapper.
  NimbraWrapper& wrapper = started("");
  EXPECT_TRUE(callsStartingWith("processSdp").empty());
  EXPECT_EQ(wrapper.AddCandidate("candidate:a"), 0);
  // An empty candidate is refused rather than queued, so just a and b are passed on later.
  EXPECT_EQ(wrapper.AddCandidate(""), -1);
  EXPECT_EQ(wrapper.AddCandidate("candidate:b"), 0);
  EXPECT_TRUE(callsStartingWith("addCandidate").empty());
  // A refused empty offer does not release the waiting candidates.
  EXPECT_EQ(wrapper.ProcessSdp(""), -1);

  m_library.takeCalls();
  // The offer goes first, then a and b from the queue. With the offer in place, c goes straight
  // through.
  EXPECT_EQ(wrapper.ProcessSdp("v=0 late"), 0);
  EXPECT_EQ(wrapper.AddCandidate("candidate:c"), 0);
  EXPECT_EQ(m_library.takeCalls(),
            (std::vector<std::string>{"processSdp 7 v=0 late", "addCandidate 7 candidate:a",
                                      "addCandidate 7 candidate:b", "addCandidate 7 candidate:c"}));
}

TEST_F(NimbraWrapperTest, CallbacksReachTheOwnerOnlyWhileThePeerIsOpen) {
  started();
  EXPECT_EQ(m_library.answer(kPeer, "v=0 answer"), 0);
  EXPECT_EQ(m_library.candidate(kPeer, "candidate:1 1 udp 1 127.0.0.1 50000 typ host"), 0);
  // Only "connected" is news for the owner, each time it comes.
  for (int32_t state :
       {NB_ICE_NEW, NB_ICE_CHECKING, NB_ICE_CONNECTED, NB_ICE_COMPLETED, NB_ICE_DISCONNECTED, NB_ICE_CONNECTED}) {
    EXPECT_EQ(m_library.iceState(kPeer, state), 0);
  }
  EXPECT_TRUE(m_log.contains("IceConnectionState:5"));
  // Handle 8 belongs to no wrapper, so its "connected" is refused and adds no third RUNNING below.
  EXPECT_EQ(m_library.iceState(kPeer + 1, NB_ICE_CONNECTED), -1);
  EXPECT_EQ(reports(), (std::vector<Report>{{DECODER_STATE_STARTING, END_REASON_NONE},
                                            {DECODER_STATE_RUNNING, END_REASON_NONE},
                                            {DECODER_STATE_RUNNING, END_REASON_NONE}}));

  // From here on the handle is unknown, and each of the five kinds of callback gets -1.
  m_wrapper->closeNimbra();
  FakeNimbraFrame picture(64, 36, 64);
  EXPECT_EQ(m_library.answer(kPeer, "late"), -1);
  EXPECT_EQ(m_library.candidate(kPeer, "late"), -1);
  EXPECT_EQ(m_library.iceState(kPeer, NB_ICE_CONNECTED), -1);
  EXPECT_EQ(m_library.error(kPeer, NB_ERROR_STREAM, "late"), -1);
  EXPECT_EQ(m_library.video(kPeer, picture.frame()), -1);
  // Held for the direct reads below. reports() would lock the same mutex again, so m_reports is
  // read directly too.
  std::lock_guard<std::mutex> lock(m_mutex);
  EXPECT_EQ(m_answers, (std::vector<std::string>{"v=0 answer"}));
  EXPECT_EQ(m_candidates, (std::vector<std::string>{"candidate:1 1 udp 1 127.0.0.1 50000 typ host"}));
  EXPECT_EQ(m_reports.back(), (Report{DECODER_STATE_STOPPED, END_REASON_STOPPED}));
}

// A session that cannot carry video ends with one report of its own, reason 7, and its close adds none.
TEST_F(NimbraWrapperTest, ASessionThatCannotConnectEndsOnceWithAReason) {
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"ICE failed", [this] { m_library.iceState(kPeer, NB_ICE_FAILED); }, "ICE failed"},
      {"port taken", [this] { m_library.error(kPeer, NB_ERROR_NO_LOCAL_CANDIDATE, "no candidate"); },
       "the local UDP port is taken or unusable"},
      {"no decodable video", [this] { m_library.error(kPeer, NB_ERROR_NO_DECODABLE_VIDEO, "AV1 only"); },
       "the offer's video is in no codec we decode"},
      {"no connection in time",
       [this] {
         // The clock moves only once the watch waits for exactly this deadline, so the advance is
         // sure to reach it.
         ASSERT_TRUE(m_clock.waitForWaiterAt(m_clock.now() + NimbraWrapper::kConnectTimeout));
         m_clock.advance(NimbraWrapper::kConnectTimeout);
       },
       "ICE did not connect within 10 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Each case counts from zero: the start is report one, the failure report two.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_reports.clear();
    }
    started();
    c.act();
    // The failure may be reported from the watch thread, so it need not be there when act returns.
    ASSERT_TRUE(waitForReports(2));
    EXPECT_EQ(reports().back(), (Report{DECODER_STATE_STOPPED, END_REASON_STREAM_END}));
    EXPECT_TRUE(m_log.contains(c.logged));
    // A second failure says nothing more.
    m_library.iceState(kPeer, NB_ICE_FAILED);
    m_wrapper.reset();
    // Counted after the destruction, so an extra report from the second failure or from the close
    // would be seen.
    EXPECT_EQ(reports().size(), 2u);
  }
}

// A connected session lives on its pictures: past the connect time-out while they come, ended once none has
// come for the picture time-out (the phone has gone), and a library error ends it at any time.
TEST_F(NimbraWrapperTest, AConnectedSessionLivesOnItsPictures) {
  started();
  m_library.iceState(kPeer, NB_ICE_CONNECTED);
  FakeNimbraFrame picture(64, 36, 64);
  // Each look is due five seconds after the last sign of life: the connection at 0, pictures at 3 and 7.
  for (const auto& [due, pictureAt] : std::vector<std::pair<int, int>>{{5, 3}, {8, 7}}) {
    // Waiting for the due time proves that the watch took the last sign of life into account:
    // after the picture at 3 it must wait for 8, not 10.
    ASSERT_TRUE(m_clock.waitForWaiterAt(m_start + std::chrono::seconds(due)));
    m_clock.advance(m_start + std::chrono::seconds(pictureAt) - m_clock.now());
    m_library.video(kPeer, picture.frame());
    // Wakes the watch at its due time, when the last picture is 2 s old in the first round and 1 s
    // old in the second, so the session goes on.
    m_clock.advance(m_start + std::chrono::seconds(due) - m_clock.now());
  }
  // Past the connect time-out, with nothing reported.
  ASSERT_TRUE(m_clock.waitForWaiterAt(m_start + 12s));
  EXPECT_EQ(reports().back(), (Report{DECODER_STATE_RUNNING, END_REASON_NONE}));
  // Moves from 8 to 12, five seconds after the picture at 7, with no new one in between.
  m_clock.advance(4s);
  // The three are starting, running and stopped.
  ASSERT_TRUE(waitForReports(3));
  EXPECT_EQ(reports().back(), (Report{DECODER_STATE_STOPPED, END_REASON_STREAM_END}));
  EXPECT_TRUE(m_log.contains("no picture for 5 s"));
}

TEST_F(NimbraWrapperTest, ALibraryErrorEndsAConnectedSession) {
  // The clock stands still in this test, so the end can come only from the error and not from a
  // time-out.
  started();
  m_library.iceState(kPeer, NB_ICE_CONNECTED);
  m_library.error(kPeer, NB_ERROR_STREAM, "DTLS closed");
  ASSERT_TRUE(waitForReports(3));
  EXPECT_EQ(reports().back(), (Report{DECODER_STATE_STOPPED, END_REASON_STREAM_END}));
  EXPECT_TRUE(m_log.contains("the media path broke"));
}

// The owner destroys the wrapper from within its failure report, as the engine's owner does through a
// stop: the close on the watch's own thread neither deadlocks nor touches freed memory, and the thread is
// handed to the plug-in's reaper, so that it is joined rather than left running.
TEST_F(NimbraWrapperTest, TheOwnerMayDestroyTheWrapperFromItsFailureReport) {
  // Counted before the wrapper starts its watch, so the same number at the end means that the
  // thread is gone.
  const size_t threadsBefore = runningThreadCount();
  started();
  std::unique_ptr<NimbraWrapper> released;
  bool destroyed = false;
  m_onReport = [&] {
    std::unique_ptr<NimbraWrapper> wrapper;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // The hook also runs for the STARTING report, inside initNimbra, when the wrapper must stay
      // alive.
      if (m_reports.back().first != DECODER_STATE_STOPPED) {
        return;
      }
      // Moved out under the lock but destroyed after it is released, as a callback made during the
      // close would need the same mutex.
      wrapper = std::move(m_wrapper);
    }
    wrapper.reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set after the reset has returned, so the waiting test knows that the close is complete.
    destroyed = true;
  };
  m_library.error(kPeer, NB_ERROR_ICE_TIMEOUT, "no pair");
  std::unique_lock<std::mutex> lock(m_mutex);
  ASSERT_TRUE(m_changed.wait_for(lock, 10s, [&] { return destroyed; }));
  // Released because reports() locks the same mutex.
  lock.unlock();
  EXPECT_EQ(callsStartingWith("closeConnection"), (std::vector<std::string>{"closeConnection 7"}));
  EXPECT_EQ(reports().size(), 2u);
  // The hook refers to locals of this test and must not outlast them.
  m_onReport = nullptr;
  // A thread cannot join itself, so the close passes it on; the reaper holds just this one until
  // joinAll.
  EXPECT_EQ(LiveThreadCount::reaper().held(), 1u);
  LiveThreadCount::reaper().joinAll();
  EXPECT_EQ(runningThreadCount(), threadsBefore) << "a thread of the closed wrapper still runs";
}

TEST_F(NimbraWrapperTest, FramesAreCopiedAtTheirPitchConvertedAndDelivered) {
  NimbraWrapper& wrapper = started();
  // The phone's size in NV12: the delivered picture is the texture's, row for row, without its padding.
  wrapper.UpdateCameraDeviceParameter(64, 36, kNv12, m_camera.get());
  // Rows of 64 pixels lie 80 bytes apart, which leaves 16 bytes of padding on each.
  FakeNimbraFrame padded(64, 36, 80);
  EXPECT_EQ(m_library.video(kPeer, padded.frame()), 0);
  // The device gets the picture on its own time, even though the callback has already returned.
  ASSERT_TRUE(m_device->waitForFrames(1, 10s));
  std::vector<uint8_t> delivered = m_device->lastFrame();
  // NV12 takes one and a half bytes per pixel: 64 x 36 gives 3456.
  ASSERT_EQ(delivered.size(), 64u * 36u * 3u / 2u);
  for (uint32_t x = 0; x < 64; ++x) {
    // The last luma row shows a wrong pitch best: it starts at 35 x 64 = 2240, but would start at
    // 2800 had the padding been copied along.
    ASSERT_EQ(delivered[35 * 64 + x], FakeNimbraFrame::lumaAt(x)) << x;
  }
  EXPECT_EQ(std::count(delivered.begin(), delivered.end(), 0xEE), 0);
  EXPECT_EQ(callsStartingWith("renderFrame"), (std::vector<std::string>{"renderFrame 9"}));

  // A new target, then a new source size: each next frame comes out at the target.
  struct Step {
    uint32_t sourceWidth;
    uint32_t sourceHeight;
    uint32_t width;
    uint32_t height;
    int32_t format;
    // 1280 x 720 x 2 is 1843200 and 320 x 240 x 3 is 230400.
    size_t bytes;
  };
  // The device counts all its frames, and one has come already. Waiting for the next number keeps
  // lastFrame from returning the previous picture.
  size_t frames = 1;
  for (const Step& step : {Step{64, 36, 1280, 720, kYuyv422, 1843200}, Step{64, 36, 320, 240, kBgr24, 230400},
                           Step{128, 72, 320, 240, kBgr24, 230400}}) {
    SCOPED_TRACE(step.bytes);
    // The last step repeats the target of the one before, so only the source size changes and the
    // output must stay at 230400 bytes.
    wrapper.UpdateCameraDeviceParameter(step.width, step.height, step.format, m_camera.get());
    FakeNimbraFrame picture(step.sourceWidth, step.sourceHeight, step.sourceWidth);
    EXPECT_EQ(m_library.video(kPeer, picture.frame()), 0);
    ASSERT_TRUE(m_device->waitForFrames(++frames, 10s));
    EXPECT_EQ(m_device->lastFrame().size(), step.bytes);
  }
}

TEST_F(NimbraWrapperTest, FramesWithoutAPictureAreRefusedOrOnlyRendered) {
  started();
  FakeNimbraFrame noDevice(64, 36, 64);
  noDevice.dropDevice();
  FakeNimbraFrame noTexture(64, 36, 64);
  noTexture.dropTexture();
  // A frame lacking its device or its texture, or no frame at all, is refused before the renderer
  // is called.
  EXPECT_EQ(m_library.video(kPeer, noDevice.frame()), -1);
  EXPECT_EQ(m_library.video(kPeer, noTexture.frame()), -1);
  EXPECT_EQ(m_library.video(kPeer, nullptr), -1);
  EXPECT_TRUE(callsStartingWith("renderFrame").empty());

  // Another texture format: drawn, not delivered; a renderer error is passed back and logged.
  m_wrapper->UpdateCameraDeviceParameter(64, 36, kNv12, m_camera.get());
  FakeNimbraFrame otherFormat(64, 36, 64, 87);
  // The distinct value shows that the result comes from the renderer and is not the wrapper's own
  // -1.
  m_library.setRenderFrameResult(-3);
  EXPECT_EQ(m_library.video(kPeer, otherFormat.frame()), -3);
  EXPECT_TRUE(m_log.contains("CovertToAVPixelFormat unsupport format"));
  EXPECT_TRUE(m_log.contains("renderFrame error!"));
  // One call in all, since the three refused frames made none.
  EXPECT_EQ(callsStartingWith("renderFrame").size(), 1u);
  m_wrapper.reset();
  // Counted over the wrapper's whole life, including its close.
  EXPECT_EQ(m_device->frameCount(), 0u);
}

TEST_F(NimbraWrapperTest, TheTraceFileIsSetUpOnlyInDebugMode) {
  TempDir appData;
  // Points the plug-in's data folder into a temporary directory for the length of the test.
  ScopedEnv appDataEnv("APPDATA", appData.path().c_str());
  struct Case {
    const char* name;
    bool debug;
    bool pluginFolder;
    bool traced;
  };
  // The plug-in's folder is made on the way: a missing one stays missing.
  for (const Case& c : {Case{"no plug-in folder", true, false, false}, Case{"not debug", false, true, false},
                        Case{"debug", true, true, true}}) {
    SCOPED_TRACE(c.name);
    if (c.pluginFolder) {
      // The folder stays for the later rows, so the row without it must come first. In the last
      // row it exists already and this call changes nothing.
      mkdir((appData.path() + "/Ombrix").c_str(), 0700);
    }
    HostCore_SetDebug(c.debug);
    started();
    // The setting is shared by the whole process and matters only during the start, so it is taken
    // back at once.
    HostCore_SetDebug(false);
    const std::vector<std::string> traces = callsStartingWith("setDebugTraceConfig");
    if (!c.traced) {
      EXPECT_TRUE(traces.empty());
    } else {
      ASSERT_EQ(traces.size(), 1u);
      // The number in the file name differs from run to run, hence a pattern instead of a fixed
      // string.
      const std::regex expected("setDebugTraceConfig " + appData.path() + "/Ombrix/logs webrtc_wc_[0-9]+\\.log 0 1");
      EXPECT_TRUE(std::regex_match(traces[0], expected)) << traces[0];
      struct stat info {};
      ASSERT_EQ(stat((appData.path() + "/Ombrix/logs").c_str(), &info), 0);
      // The test made only the parent folder, so logs was made by the start, open to its owner
      // alone. The mask drops the file type bits from the mode.
      EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    m_wrapper.reset();
    // Empties the record so that the next row does not find this row's trace call.
    m_library.takeCalls();
  }
}

}  // namespace
