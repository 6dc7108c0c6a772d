#pragma once
#include <pipewire/pipewire.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PipeWireHandles.h"

// A camera consumer inside the test process: a PipeWire input stream (own thread loop) that asks for one
// raw video format and size and records what it receives. Its node waits for a link (no session manager
// in tests): link the camera's output to nodeName. Connects to the daemon of this process's environment.
// Threads: every operation from any thread; frames arrive on the consumer's loop thread.
class PipeWireConsumer {
 public:
  struct Options {
    std::string nodeName = "test-consumer";
    // SPA_VIDEO_FORMAT_* of the one format asked for.
    uint32_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    // Never give a buffer back, so that the producer runs out of free buffers.
    bool holdBuffers = false;
    // Keep a copy of the newest frames (at most this many); 0 keeps none (only counts).
    size_t keepFrames = 16;
    // Read every byte of each frame, as an application that converts it would, keeping nothing: the
    // buffers then come back to the producer as it meets them in use, out of its cache.
    bool readFrames = false;
  };

  struct Frame {
    std::vector<uint8_t> bytes;  // the chunk as sent, from its offset, its size long
    int32_t stride = 0;
    uint64_t sequence = 0;  // from the buffer's header, 0 without one
  };

  static std::unique_ptr<PipeWireConsumer> connect(const Options& options, std::string* error = nullptr);
  ~PipeWireConsumer();
  PipeWireConsumer(const PipeWireConsumer&) = delete;
  PipeWireConsumer& operator=(const PipeWireConsumer&) = delete;

  // Waits until at least `count` frames arrived in all; false after the time-out.
  bool waitForFrames(uint64_t count, std::chrono::milliseconds timeout) const;
  uint64_t frameCount() const;
  // The newest kept frame, if any.
  std::optional<Frame> lastFrame() const;
  // Every kept frame, oldest first.
  std::vector<Frame> frames() const;
  // Pictures the producer numbered (buffer header) that never arrived, counted from the first one.
  uint64_t missedSequences() const;
  // True once a format was agreed (and false again after the link went away).
  bool negotiated() const;
  // Options::readFrames from now on.
  void setReadFrames(bool read) { m_readFrames = read; }
  // Buffers the link lent it now.
  size_t buffers() const;
  // Pauses (false) or starts (true) the stream while it stays linked, as V4L2 programs do between mapping
  // their buffers and starting.
  void setActive(bool active);
  // Waits until the daemon answered a round trip, so that all it sent before has arrived; false after the
  // time-out.
  bool sync(std::chrono::milliseconds timeout);

 private:
  explicit PipeWireConsumer(Options options) : m_options(std::move(options)), m_readFrames(m_options.readFrames) {}
  static void onParamChanged(void* data, uint32_t id, const spa_pod* param);
  static void onProcess(void* data);
  static void onAddBuffer(void* data, pw_buffer* buffer);
  static void onRemoveBuffer(void* data, pw_buffer* buffer);
  static void onCoreDone(void* data, uint32_t id, int seq);

  const Options m_options;
  std::atomic<bool> m_readFrames;
  vcam::ThreadLoopHandle m_loop;
  vcam::ContextHandle m_context;
  vcam::CoreHandle m_core;
  vcam::StreamHandle m_stream;
  spa_hook m_streamListener{};
  spa_hook m_coreListener{};
  // Loop-lock state: the newest round trip the daemon answered.
  int m_doneSeq = -1;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_arrived;
  uint64_t m_count = 0;
  std::optional<uint64_t> m_lastSequence;
  uint64_t m_missed = 0;
  uint64_t m_readSum = 0;  // what readFrames read, kept so that the reads are not optimised away
  bool m_negotiated = false;
  size_t m_buffers = 0;
  std::deque<Frame> m_frames;
};
