#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IpCameraVideoDecoderState.h"
#include "media/FrameConverter.h"
#include "platform/sys/Clock.h"

struct AVCodec;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;
class CameraDevice;
namespace platform {
class Event;
namespace gpu {
class GpuBackend;
}
namespace vcam {
class PictureWriter;
}
}  // namespace platform

// Decodes the phone's RTP/SRTP stream (an SDP file of ours or a stream URL) on a decode thread and hands
// the newest decoded frame to a push thread, which converts it to the virtual camera's size and format,
// delivers it to the camera device and offers it to the preview at most every 50 ms.
// Held by shared references: the owner's and one per running thread, taken from the weak self-reference,
// so the object lives until the owner and both threads have let go. A decoder starts once.
// Threads: create, start, changeParameter, stop and the setters from the owner's threads (the window's
// and the engine's watcher). The state callback runs on the caller of start (starting) and on the
// decode thread (running, stopped); the frame callback on the push thread. Neither callback may wait
// for the thread that calls stop. m_paramLock guards the target and the device; m_pushLock the hand-off.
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
  // Frames replaced in the hand-off before the push thread took them.
  uint64_t droppedFrames() const { return m_droppedFrames.load(); }

 private:
  struct PushData;
  struct DecodeResources;

  void decodeProcess();
  IpCameraVideoDecoderEndReason runDecode(DecodeResources& resources);
  IpCameraVideoDecoderEndReason openInput(DecodeResources& resources, const AVCodec*& decoder,
                                          const AVCodecParameters*& parameters, FrameConverter::StreamInfo& streamInfo);
  // Sends one packet to the decoder and takes the pictures it completed, handed on to the push thread
  // when `handOn` (else dropped); `pictured` is set when there was one. END_REASON_NONE unless the
  // decoding must end.
  IpCameraVideoDecoderEndReason decodePacket(DecodeResources& resources, AVPacket* packet,
                                             const FrameConverter::StreamInfo& streamInfo, bool handOn, bool& pictured);
  void handOff(std::unique_ptr<PushData> data);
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
  mutable std::mutex m_paramLock;
  std::atomic<bool> m_paramsChanged{false};  // written under m_paramLock, peeked at without it
  std::atomic<IpCameraVideoDecoderState> m_state{DECODER_STATE_IDLE};
  // The decode loop runs; cleared at its end, which is the push thread's signal to end.
  std::atomic<bool> m_decodeThread{false};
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
  std::mutex m_pushLock;
  std::unique_ptr<PushData> m_pendingFrame;
  std::shared_ptr<platform::Event> m_pushEvent;
  std::atomic<uint64_t> m_droppedFrames{0};
  const bool isSupportStreamExtContent;
  platform::Clock& m_clock;
  std::shared_ptr<platform::gpu::GpuBackend> m_pGpuBackend;
};
