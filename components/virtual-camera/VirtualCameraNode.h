#pragma once
#include <spa/utils/hook.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "LastConsumerWatch.h"
#include "PipeWireHandles.h"
#include "platform/vcam/PictureLayout.h"
#include "platform/vcam/StateEventRegistry.h"
#include "platform/vcam/VcamTypes.h"
#include "platform/vcam/VideoDevices.h"

struct spa_source;

namespace vcam {

// The virtual camera as applications see it: a PipeWire Video/Source node (its own thread loop) that
// offers YUY2, NV12, I420 and BGR at common sizes at 30 fps, one entry per format and size, and drives its
// graph with the pictures written to it. A consumer's choice becomes the acceptable format; while a consumer streams
// the state is kVcamStateStreaming, else kVcamStateIdle, and every change of state or format sets the enabled events.
// While a consumer streams and no picture comes, the last picture (or black) is repeated at a low rate
// so that applications do not stall.
// Threads: every operation from any thread; writeFrame never waits for the consumer.
class VirtualCameraNode {
 public:
  struct Options {
    // The node's name, stable so that applications and scripts can target it.
    std::string nodeName = "vcam-virtual-camera";
    // The camera's name as users see it.
    std::string description = "Phone Camera";
    // The device identity applications may keep to find the camera again: the same for every run of the
    // host and every phone, as the node's name.
    std::string objectPath = "vcam:phone-camera";
    // With no picture for this long, the last one is sent again (and again after as long).
    std::chrono::milliseconds idleRepeat{200};
  };

  struct Stats {
    uint64_t queued = 0;    // pictures written and queued to the consumer
    uint64_t dropped = 0;   // pictures dropped: no free buffer
    uint64_t refused = 0;   // pictures of the wrong size for the format
    uint64_t idle = 0;      // pictures written while no consumer streamed
    uint64_t repeated = 0;  // keep-alive pictures sent on idle
  };

  // Connects to the user's PipeWire daemon and registers the node; none (and `error`) when the daemon
  // cannot be reached or the node is not accepted within a few seconds.
  static std::unique_ptr<VirtualCameraNode> create(const Options& options, std::string* error = nullptr);
  ~VirtualCameraNode();
  VirtualCameraNode(const VirtualCameraNode&) = delete;
  VirtualCameraNode& operator=(const VirtualCameraNode&) = delete;

  uint32_t state() const;
  // The consumer's format while the state is streaming.
  std::optional<PictureLayout> acceptableFormat() const;
  // The stride of the buffers for the current format (0 without one).
  uint32_t stride() const;
  // False while the daemon is away; the node then is idle and registers again with the next daemon.
  bool connected() const;
  const Options& options() const { return m_options; }

  // Copies one packed picture of the acceptable format into a free buffer and queues it. kOk when queued;
  // kNotReady with no consumer, kInvalidArg for a picture of the wrong size, kBusy when no buffer is free
  // (the picture is dropped and counted).
  platform::vcam::Result writeFrame(const void* picture, size_t size);
  // Lends a free buffer to `writer` as the acceptable format's planes and queues what it wrote, all under
  // the loop's lock, so the buffer cannot go while it is written. The results of writeFrame, and kFail
  // (counted as refused) when the writer gives up.
  platform::vcam::Result writePicture(platform::vcam::PictureWriter& writer);

  platform::vcam::StateEventRegistry& events() { return m_events; }
  Stats stats() const;

 private:
  explicit VirtualCameraNode(const Options& options);
  bool start(std::string* error);

  // PipeWire callbacks, on the loop's thread.
  static void onCoreError(void* data, uint32_t id, int seq, int res, const char* message);
  static void onStreamStateChanged(void* data, pw_stream_state old, pw_stream_state state, const char* error);
  static void onStreamParamChanged(void* data, uint32_t id, const spa_pod* param);
  static void onStreamRemoveBuffer(void* data, pw_buffer* buffer);
  static void onTrigger(void* data, uint64_t count);
  static void onRepeatTimer(void* data, uint64_t expirations);
  static void onReconnectTimer(void* data, uint64_t expirations);

  // Under the loop's lock.
  // Connects to the daemon and registers the stream (asynchronously); false when the daemon cannot be
  // reached. disconnectLocked drops both and publishes the idle state.
  bool connectLocked(std::string* error);
  void disconnectLocked();
  void setFormat(const spa_pod* param);
  void publish();
  bool streamingLocked() const;
  void queueLocked(pw_buffer* buffer, size_t size);
  // Takes a free buffer, lets `fill` (data, capacity) -> Result write it and queues it; a picture that
  // `accept` () -> bool refuses is refused before a buffer is taken.
  template <typename Accept, typename Fill>
  platform::vcam::Result fillAndQueue(Accept accept, Fill fill);
  // Queues a buffer `fill` wrote (kOk), or gives it back empty.
  platform::vcam::Result queueFilledLocked(pw_buffer* buffer, platform::vcam::Result filled);
  void repeatLocked();
  void armTimer(spa_source* timer, std::chrono::nanoseconds period);

  const Options m_options;
  ThreadLoopHandle m_loop;
  ContextHandle m_context;
  CoreHandle m_core;
  StreamHandle m_stream;
  std::unique_ptr<LastConsumerWatch> m_consumerWatch;
  spa_hook m_coreListener{};
  spa_hook m_streamListener{};
  spa_source* m_trigger = nullptr;
  spa_source* m_repeatTimer = nullptr;
  spa_source* m_reconnectTimer = nullptr;

  // Loop-lock state.
  pw_stream_state m_streamState = PW_STREAM_STATE_UNCONNECTED;
  std::optional<PictureLayout> m_format;
  uint32_t m_stride = 0;
  // The buffer that holds the newest picture; still readable after the consumer returned it.
  pw_buffer* m_lastBuffer = nullptr;
  std::chrono::steady_clock::time_point m_lastQueued{};
  uint64_t m_sequence = 0;

  // What the properties read, published under m_stateMutex so reads never wait for the loop.
  mutable std::mutex m_stateMutex;
  uint32_t m_publishedState = platform::vcam::kVcamStateIdle;
  std::optional<PictureLayout> m_publishedFormat;
  uint32_t m_publishedStride = 0;
  std::atomic<bool> m_connected{false};

  platform::vcam::StateEventRegistry m_events;
  std::atomic<uint64_t> m_queued{0};
  std::atomic<uint64_t> m_dropped{0};
  std::atomic<uint64_t> m_refused{0};
  std::atomic<uint64_t> m_idle{0};
  std::atomic<uint64_t> m_repeated{0};
};

}  // namespace vcam
