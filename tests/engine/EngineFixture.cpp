/*
 * Records what an engine reports on its own threads and lets the test's thread wait for it, drives
 * the watcher with a fake clock, and feeds the decoder through a named pipe. One mutex guards the
 * recorded reports, and each new one wakes the waiting test. The engine's callbacks point into the
 * collector, so the collector must outlive the engine. Watcher tests move the clock only once the
 * watcher is parked, while waits for stream reports run in real time.
 */
#include "EngineFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "LiveThreadCount.h"

using namespace std::chrono_literals;

std::unique_ptr<IpCameraEngine> EngineReports::create(int32_t* errorCode, IpCameraEngine::Platform platform) {
  std::unique_ptr<IpCameraEngine> engine = IpCameraEngine::create(
      [this](IpCameraEngine* engine, _HARDWARE_STATE state) {
        check(engine);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_cameraStates.push_back(state);
        m_changed.notify_all();
      },
      [this](IpCameraEngine* engine, IpCameraVideoDecoderState state, IpCameraVideoDecoderEndReason reason) {
        check(engine);
        std::function<void(IpCameraEngine*, IpCameraVideoDecoderState)> hook;
        {
          std::lock_guard<std::mutex> guard(m_mutex);
          // The hook is copied under the lock and called without it. The mutex is not recursive,
          // so a hook that asked for the recorded reports would otherwise deadlock.
          hook = m_streamHook;
        }
        // Before the report is recorded: a test that waits for the report sees what the hook saw.
        if (hook) {
          hook(engine, state);
        }
        std::lock_guard<std::mutex> guard(m_mutex);
        m_streamStates.emplace_back(state, reason);
        m_changed.notify_all();
      },
      [this](AVFrame* frame) {
        EXPECT_NE(frame, nullptr);
        EXPECT_FALSE(m_forbidden.load()) << "preview frame after the engine's destruction";
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_previewFrames;
        m_changed.notify_all();
      },
      [this](const char*) { check(nullptr); }, [this](const char*) { check(nullptr); }, errorCode, false,
      std::move(platform));
  // check() compares every engine that reports with this pointer, so a report made during creation
  // fails the test. A later create() replaces it, which allows one live engine per collector.
  m_engine = engine.get();
  return engine;
}

void EngineReports::check(IpCameraEngine* engine) {
  EXPECT_FALSE(m_forbidden.load()) << "report after the engine's destruction";
  if (engine != nullptr) {
    EXPECT_EQ(engine, m_engine.load());
  }
}

std::vector<_HARDWARE_STATE> EngineReports::cameraStates() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_cameraStates;
}

std::vector<EngineReports::StreamReport> EngineReports::streamStates() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_streamStates;
}

bool EngineReports::waitForStreamState(IpCameraVideoDecoderState state, std::chrono::seconds timeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The whole history is searched, so a state that was reported before the call satisfies the wait
  // at once.
  return m_changed.wait_for(lock, timeout, [&] {
    for (const StreamReport& report : m_streamStates) {
      if (report.first == state) {
        return true;
      }
    }
    return false;
  });
}

bool EngineReports::waitForPreviewFrames(int count, std::chrono::seconds timeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_previewFrames >= count; });
}

void EngineReports::onStreamState(std::function<void(IpCameraEngine*, IpCameraVideoDecoderState)> hook) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_streamHook = std::move(hook);
}

// The fake system is installed while the members are initialised, before any test body can create
// an engine.
EngineTest::EngineTest()
    : m_start(m_clock.now()),
      m_system(std::make_shared<platform::vcam::FakeVcamSystem>()),
      m_previousSystem(platform::vcam::setDeviceSystem(m_system)),
      m_device(m_system->addDevice()) {}

EngineTest::~EngineTest() {
  // A released decoder's thread may still be finishing its last log line; the capture must outlive it.
  EXPECT_TRUE(LiveThreadCount::waitForNone(std::chrono::seconds(10)));
  platform::vcam::setDeviceSystem(m_previousSystem);
  if (HasFailure()) {
    for (const LogCapture::Line& line : m_log.lines()) {
      std::fprintf(stderr, "  log [%d][%s] %s\n", line.level, line.tag.c_str(), line.message.c_str());
    }
  }
}

std::unique_ptr<IpCameraEngine> EngineTest::createEngine(int32_t* errorCode, IpCameraEngine::Platform platform) {
  // Replaces whatever clock the caller set; the rest of the platform is passed on.
  platform.clock = &m_clock;
  return m_reports.create(errorCode, std::move(platform));
}

bool EngineTest::watcherParksAt(std::chrono::milliseconds offset) {
  return m_clock.waitForWaiterAt(m_start + offset, std::chrono::seconds(10));
}

std::chrono::milliseconds EngineTest::elapsed() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now() - m_start);
}

void EngineTest::settle(uint32_t state) {
  // A consumer who starts is taken at once; every other change after the settle time.
  using platform::vcam::kVcamStateStreaming;
  // Must be read before setState, which overwrites the state it compares with.
  const bool starts = state == kVcamStateStreaming && m_device->state() != kVcamStateStreaming;
  m_device->setState(state);
  if (!starts) {
    // From idle at 0 ms, a repeated idle parks the watcher at 300; the advance then commits it,
    // and the next poll is due at 1300. Advancing before the park could move the clock before the
    // watcher has set its deadline.
    ASSERT_TRUE(watcherParksAt(elapsed() + 300ms));
    m_clock.advance(300ms);
  }
  ASSERT_TRUE(watcherParksAt(elapsed() + 1000ms));
}

namespace {

// All-key frames at 160 x 120, made once per run by the ffmpeg tool.
const std::vector<char>& clipBytes() {
  static const std::vector<char> bytes = [] {
    // Static as well, so that the directory lives until the program ends.
    static TempDir dir;
    const std::string path = dir.path() + "/clip.h264";
    const std::string command =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=30 -frames:v " +
        std::to_string(PipedStream::clipFrames()) +
        " -pix_fmt yuv420p -c:v libx264 -profile:v baseline -g 1 -bf 0 -f h264 '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

}  // namespace

PipedStream::PipedStream(const TempDir& dir) : m_path(dir.path() + "/stream.h264") {
  EXPECT_EQ(mkfifo(m_path.c_str(), 0600), 0);
  // Read and write: opening never waits for a reader, and the reader's open never waits for us.
  m_fd = open(m_path.c_str(), O_RDWR | O_CLOEXEC);
  // Close-on-exec keeps child processes, such as the ffmpeg run, from inheriting the write end. An
  // inherited copy would keep the pipe open after finish(), and the decoder would not see the end.
  EXPECT_GE(m_fd, 0);
}

PipedStream::~PipedStream() { finish(); }

void PipedStream::writeClip() {
  const std::vector<char>& bytes = clipBytes();
  ASSERT_FALSE(bytes.empty());
  // Six clips of 30 frames at 30 frames a second make six seconds, enough for the probe's five.
  const int copies = m_probed ? 1 : 6;
  m_probed = true;
  for (int copy = 0; copy < copies; ++copy) {
    size_t written = 0;
    while (written < bytes.size()) {
      // A write may take only part of the data, hence the loop. It blocks while the pipe is full,
      // so something must be reading, which means the decoder is started first.
      const ssize_t result = write(m_fd, bytes.data() + written, bytes.size() - written);
      ASSERT_GT(result, 0);
      written += static_cast<size_t>(result);
    }
  }
}

void PipedStream::finish() {
  // Lets the destructor run after an explicit finish() without closing the descriptor twice.
  if (m_fd >= 0) {
    close(m_fd);
    m_fd = -1;
  }
}

// Sizes are without row padding: 320x180 in format 1 gives 57600 * 2 = 115200 bytes, and 160x90 in
// format 23 gives 14400 * 3 / 2 = 21600. An unknown format gives 0.
size_t pictureBytes(int32_t width, int32_t height, int32_t pixelFormat) {
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  switch (pixelFormat) {
    case 1:  // YUYV422
      return pixels * 2;
    case 3:  // BGR24
      return pixels * 3;
    case 23:  // NV12
      return pixels * 3 / 2;
    default:
      return 0;
  }
}
