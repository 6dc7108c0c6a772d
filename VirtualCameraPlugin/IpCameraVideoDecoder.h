#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FrameQueue.h"
#include "IpCameraVideoDecoderState.h"
#include "media/FrameConverter.h"
#include "platform/sys/Clock.h"

struct AVCodec;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;
class CameraDevice;
namespace platform {
namespace gpu {
class GpuBackend;
}
namespace vcam {
class PictureWriter;
}
}  // namespace platform

// Decodes the phone's RTP/SRTP stream (an SDP file of ours or a stream URL) on a decode thread and hands
// the decoded frames, in order, to a push thread, which converts them to the virtual camera's size and
// format, delivers them to the camera device and offers them to the preview at most every 50 ms.
// Held by shared references: the owner's and one per running thread, taken from the weak self-reference,
// so the object lives until the owner and both threads have let go. A decoder starts once.
// Threads: create, start, changeParameter, stop and the setters from the owner's threads (the window's
// and the engine's watcher). The state callback runs on the caller of start (starting) and on the
// decode thread (running, stopped); the frame callback on the push thread. Neither callback may wait
// for the thread that calls stop. m_paramLock guards the target and the device; the hand-off is a
// FrameQueue of its own.
class IpCameraVideoDecoder {
  struct PassKey {};

 public:
  using StateCallback =
      std::function<void(IpCameraVideoDecoder*, IpCameraVideoDecoderState, IpCameraVideoDecoderEndReason)>;
  // The frame is lent for the duration of the call.
  using FrameCallback = std::function<void(AVFrame*)>;

  // Seams at the platform; production leaves them empty.
  struct Environment {
    platform::Clock* clock = nullptr;                       // paces the preview and the read time-out
    std::shared_ptr<platform::gpu::GpuBackend> gpuBackend;  // the adapter; empty: the process-wide one
  };

  // Computes the process-wide supported-format mask on first use. The callbacks are taken over.
  static std::shared_ptr<IpCameraVideoDecoder> create(StateCallback stateCallback, FrameCallback frameCallback,
                                                      bool isSupportStreamExtContent, Environment environment);
  static std::shared_ptr<IpCameraVideoDecoder> create(StateCallback stateCallback, FrameCallback frameCallback,
                                                      bool isSupportStreamExtContent) {
    return create(std::move(stateCallback), std::move(frameCallback), isSupportStreamExtContent, Environment{});
  }
  IpCameraVideoDecoder(PassKey, StateCallback stateCallback, FrameCallback frameCallback,
                       bool isSupportStreamExtContent, Environment environment);
  ~IpCameraVideoDecoder();
  IpCameraVideoDecoder(const IpCameraVideoDecoder&) = delete;
  IpCameraVideoDecoder& operator=(const IpCameraVideoDecoder&) = delete;

  // Opens `url` (copied) on the decode thread and converts to width x height in FFmpeg pixel format
  // `format`; `device` (not owned, may be null) receives the pictures. False when already started, for an
  // empty url or a size below 1. Reports DECODER_STATE_STARTING before it returns.
  bool start(const char* url, int32_t width, int32_t height, int32_t format, CameraDevice* device);
  // A new target, taken by the push thread from its next frame. False for a size below 1.
  bool changeParameter(int32_t width, int32_t height, int32_t format, CameraDevice* device);
  // Ends decoding without waiting (a blocked read ends at the read time-out) and drops both callbacks: a
  // callback that is running completes, none is made after stop returns. The device is not touched
  // after stop returns.
  void stop();

  IpCameraVideoDecoderState state() const { return m_state.load(); }

  // Decode even while no application takes video, so that the preview has pictures.
  void setDecodeForPreview(bool decodeForPreview) { m_decodeForPreview.store(decodeForPreview); }
  // The virtual camera stopped streaming: no more deliveries; the device is not touched after this returns.
  void clearCameraDevice();
  // Ends decoding like stop but keeps the callbacks, so that the end report (END_REASON_STOPPED) still
  // reaches the owner (the window's pause).
  void setStopped() { m_stopped.store(true); }

  // Bit 0 H.264, bit 1 H.265; 0 until the first decoder is created.
  static uint32_t supportedMediaFormat();

  // The stream location that start was given; empty before.
  std::string url() const;
  // Frames handed to the push thread so far.
  uint64_t handedOffFrames() const { return m_handedOffFrames.load(); }
  // Frames dropped from the hand-off because the push thread was that far behind.
  uint64_t droppedFrames() const { return m_handOff.dropped(); }

  // Frames that may wait for the push thread. A few ride out a slow first conversion (its converter is
  // built then, the camera's first buffers are set up) while the decoder works through the packets that
  // waited for it at the start, so that no frame from the first one is lost; when the push thread falls
  // further behind, the oldest goes, so that it still catches up with the newest.
  static constexpr size_t kHandOffFrames = FrameQueue::kDefaultCapacity;

 private:
  struct DecodeResources;

  static void prepareStreamsInBackground();
  void decodeProcess();
  IpCameraVideoDecoderEndReason runDecode(DecodeResources& resources);
  IpCameraVideoDecoderEndReason openInput(DecodeResources& resources, const AVCodec*& decoder,
                                          const AVCodecParameters*& parameters, FrameConverter::StreamInfo& streamInfo);
  // Sends one packet to the decoder and takes the pictures it completed, handed on to the push thread
  // when `handOn` (else dropped); `pictured` is set when there was one. END_REASON_NONE unless the
  // decoding must end.
  IpCameraVideoDecoderEndReason decodePacket(DecodeResources& resources, AVPacket* packet, bool handOn, bool& pictured);
  void pushDataProcess();
  // `writer` fills a buffer the camera lends; kNoInterface from a camera that lends none.
  int32_t deliverThrough(CameraDevice* device, platform::vcam::PictureWriter& writer);
  void deliver(CameraDevice* device, const AVFrame& picture, std::vector<uint8_t>& packed);
  bool wantsPreview();
  void offerPreview(AVFrame* frame);
  void reportState(IpCameraVideoDecoderState state, IpCameraVideoDecoderEndReason reason);
  bool wantsVideo() const;
  void removeStreamFile() const;

  std::weak_ptr<IpCameraVideoDecoder> m_self;
  const bool m_isArm64;
  std::string m_url;
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_frameRate = 0;
  int32_t m_format = -1;
  CameraDevice* m_pCameraDevice = nullptr;
  // Whether m_pCameraDevice is set, for the decode loop's look at every packet: it must not wait for a
  // converter being built or a picture being delivered under m_paramLock. Written under the lock.
  std::atomic<bool> m_hasCameraDevice{false};
  mutable std::mutex m_paramLock;
  std::atomic<bool> m_paramsChanged{false};  // written under m_paramLock, peeked at without it
  std::atomic<IpCameraVideoDecoderState> m_state{DECODER_STATE_IDLE};
  // The decode thread joins the push thread at its end; the decode thread itself is joined by the
  // destructor, or detached when the destructor runs on it (its own reference was the last).
  std::thread m_decodeThreadHandle;
  std::thread m_pushThreadHandle;
  std::atomic<bool> m_stopped{false};
  std::atomic<bool> m_decodeForPreview{false};
  // Recursive: the owner may call stop from within the stopped report, on the decode thread.
  std::recursive_mutex m_stateCallbackLock;
  StateCallback m_stateCallback;
  std::mutex m_frameCallbackLock;
  FrameCallback m_frameCallback;
  FrameQueue m_handOff{kHandOffFrames};
  std::atomic<uint64_t> m_handedOffFrames{0};
  // Of the open input, copied for the converter: written by the decode thread before its first frame is
  // handed off, read by the push thread after it took one (the queue's lock orders the two).
  FrameConverter::StreamInfo m_streamInfo{};
  const bool isSupportStreamExtContent;
  platform::Clock& m_clock;
  std::shared_ptr<platform::gpu::GpuBackend> m_pGpuBackend;
};
