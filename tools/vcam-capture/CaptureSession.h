#pragma once
#include <pipewire/pipewire.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CameraOfferProbe.h"
#include "CaptureOptions.h"
#include "LatencyStats.h"
#include "UniqueFile.h"

// One capture: a PipeWire input stream that asks the camera for one size and format, takes frames until
// a limit or a signal, and keeps what the summary reports. Runs on the calling thread (a main loop).
class CaptureSession {
 public:
  enum class Ending { Frames, Seconds, Signal, Timeout, Unoffered, Error };

  struct Summary {
    bool negotiated = false;
    CaptureFormat format = CaptureFormat::Yuy2;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
    uint64_t frames = 0;
    // Frames the camera numbered but that never arrived.
    uint64_t dropped = 0;
    // Buffers too small for the agreed format (skipped, never read past).
    uint64_t shortFrames = 0;
    double seconds = 0;
    double fps = 0;
    // From the first stamped frame (the phone's first picture) on: the camera's idle frames before it
    // would lower the rate.
    // From the agreed format to the first stamped frame (none without one), and the buffers before it
    // (the camera's placeholder): what a consumer who arrives waits for its first real picture.
    std::optional<double> firstPictureMs;
    uint64_t framesBeforePicture = 0;
    uint64_t pictureFrames = 0;
    double pictureSeconds = 0;
    double pictureFps = 0;
    Ending ending = Ending::Error;
    std::string error;
    LatencyStats latency;
  };

  explicit CaptureSession(CaptureOptions options);
  ~CaptureSession();
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;

  // Connects, captures and returns what happened. `onFormat` is called once the format is agreed.
  Summary run(const std::function<void(const Summary&)>& onFormat);

 private:
  static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state, const char* error);
  static void onParamChanged(void* data, uint32_t id, const spa_pod* param);
  static void onProcess(void* data);
  static void onSignal(void* data, int signalNumber);
  static void onTick(void* data, uint64_t expirations);

  void finish(Ending ending, const std::string& error = {});
  void takeFrame(pw_buffer* buffer);

  CaptureOptions m_options;
  Summary m_summary;
  std::function<void(const Summary&)> m_onFormat;
  pw_main_loop* m_loop = nullptr;
  pw_context* m_context = nullptr;
  pw_core* m_core = nullptr;
  pw_stream* m_stream = nullptr;
  spa_hook m_streamListener{};
  std::unique_ptr<CameraOfferProbe> m_offerProbe;
  UniqueFile m_raw;
  std::vector<uint8_t> m_lastFrame;
  std::chrono::steady_clock::time_point m_start;
  std::chrono::steady_clock::time_point m_firstFrame;
  std::chrono::steady_clock::time_point m_lastFrameTime;
  std::optional<std::chrono::steady_clock::time_point> m_firstPicture;
  std::chrono::steady_clock::time_point m_formatAgreed;
  std::optional<uint64_t> m_lastSequence;
  bool m_finished = false;
};

const char* captureEndingName(CaptureSession::Ending ending);
