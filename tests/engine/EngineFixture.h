#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "IpCameraEngine.h"
#include "platform/sys/FakeClock.h"
#include "platform/vcam/FakeVcamSystem.h"
#include "support/TestSupport.h"

// What an engine reported, in order, with waits on it. Any report after forbid() fails the test.
class EngineReports {
 public:
  using StreamReport = std::pair<IpCameraVideoDecoderState, IpCameraVideoDecoderEndReason>;

  std::unique_ptr<IpCameraEngine> create(int32_t* errorCode = nullptr, IpCameraEngine::Platform platform = {});

  std::vector<_HARDWARE_STATE> cameraStates() const;
  std::vector<StreamReport> streamStates() const;
  // Waits (real time) until a stream report with `state` came; false after the time-out.
  bool waitForStreamState(IpCameraVideoDecoderState state, std::chrono::seconds timeout = std::chrono::seconds(10));
  bool waitForPreviewFrames(int count, std::chrono::seconds timeout = std::chrono::seconds(10));
  void forbid() { m_forbidden = true; }
  // Runs on the reporting thread, before the report is recorded.
  void onStreamState(std::function<void(IpCameraEngine*, IpCameraVideoDecoderState)> hook);

 private:
  void check(IpCameraEngine* engine);

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<_HARDWARE_STATE> m_cameraStates;
  std::vector<StreamReport> m_streamStates;
  std::function<void(IpCameraEngine*, IpCameraVideoDecoderState)> m_streamHook;
  int m_previewFrames = 0;
  std::atomic<bool> m_forbidden{false};
  std::atomic<IpCameraEngine*> m_engine{nullptr};
};

// A fake camera device system installed for the test, the watcher's fake clock, and the reports.
class EngineTest : public testing::Test {
 protected:
  EngineTest();
  ~EngineTest() override;

  std::unique_ptr<IpCameraEngine> createEngine(int32_t* errorCode = nullptr, IpCameraEngine::Platform platform = {});
  // The watcher parks on the clock until `offset` after the test's start; false after real seconds.
  bool watcherParksAt(std::chrono::milliseconds offset);
  std::chrono::milliseconds elapsed() const;
  // Signals a camera state and lets it settle; the watcher has handled it when this returns.
  void settle(uint32_t state);

  platform::FakeClock m_clock;
  const platform::Clock::time_point m_start;
  std::shared_ptr<platform::vcam::FakeVcamSystem> m_system;
  std::shared_ptr<platform::vcam::DeviceSystem> m_previousSystem;
  std::shared_ptr<platform::vcam::FakeVcamDevice> m_device;
  EngineReports m_reports;
  LogCapture m_log;
};

// An H.264 elementary stream fed through a named pipe, so that a test decides when the stream moves on.
// The pipe is held open for writing from the start (the decoder's open never blocks) and closed by
// finish() or destruction, which the decoder reads as the end of the stream.
class PipedStream {
 public:
  explicit PipedStream(const TempDir& dir);
  ~PipedStream();
  const std::string& path() const { return m_path; }
  // One clip of all-key frames, complete in itself. The first call writes several: the input's stream
  // probe reads about five seconds of a raw stream before the first packet comes out.
  void writeClip();
  void finish();
  static int clipFrames() { return 30; }

 private:
  std::string m_path;
  int m_fd = -1;
  bool m_probed = false;
};

// Bytes of one picture in the FFmpeg pixel formats the camera asks for.
size_t pictureBytes(int32_t width, int32_t height, int32_t pixelFormat);
