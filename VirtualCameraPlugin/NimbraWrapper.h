#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FrameQueue.h"
#include "NimbraLibrary.h"
#include "WebRtcSession.h"
#include "media/FrameConverter.h"
#include "media/MappedFramePool.h"
#include "platform/sys/Clock.h"

class CameraDevice;

// What a WebRTC wrapper stands on; production leaves both empty.
struct NimbraWrapperEnvironment {
  const NimbraLibrary* library = nullptr;  // empty: NimbraLibrary::system()
  platform::Clock* clock = nullptr;        // empty: the steady clock; times the connect watch
};

// One WebRTC session with the phone over the real-time media library: opens a connection, hands over the
// offer, passes the local answer and candidates up, and takes the decoded video. The library renders the
// preview itself; each frame is also copied to system memory and queued for the push thread, which
// converts it to what the virtual camera asks for and delivers it.
// Threads: construction, initNimbra, closeNimbra and destruction on the engine's caller thread;
// UpdateCameraDeviceParameter and clearCameraDevice also on the engine's watcher thread. The library calls
// back on its own threads (under the peer registry's lock). A session that cannot connect (ICE failed, no
// connection within kConnectTimeout) or that brings no picture for kPictureTimeout is ended by the
// wrapper's watch thread with a STOPPED report; the owner may destroy the wrapper from within that report.
// Locks: m_paramLock guards the camera device, the target and the converter (the push thread holds it
// while converting and delivering); the frame queue has its own lock, taken after the registry's.
class NimbraWrapper final : public WebRtcSession {
 public:
  static constexpr int64_t kSessionId = 9417886175;
  // Long enough for ICE on any usable link (here it connects in under a second); short enough that a
  // phone and a user are not left waiting on a session that will never carry a picture.
  static constexpr std::chrono::seconds kConnectTimeout{10};
  // A connected session without a picture for this long has lost its phone: the stream decoder's read
  // time-out, for the same reason.
  static constexpr std::chrono::seconds kPictureTimeout{5};

  using Environment = NimbraWrapperEnvironment;

  NimbraWrapper(platform::WindowHandle renderWindow, AnswerCallback onAnswer, CandidateCallback onCandidate,
                StateCallback onStateChanged, Environment environment = {});
  ~NimbraWrapper() override;
  NimbraWrapper(const NimbraWrapper&) = delete;
  NimbraWrapper& operator=(const NimbraWrapper&) = delete;

  // The engine's factory: a wrapper over the build's library, or none when the build has no library.
  static WebRtcSession::Factory factory(platform::Clock* clock);

  int64_t initNimbra(const char* offer, CameraDevice* device, int32_t localUdpPort) override;
  int32_t ProcessSdp(const std::string& offer);
  int32_t AddCandidate(const std::string& candidate);
  bool UpdateCameraDeviceParameter(uint32_t width, uint32_t height, int32_t format, CameraDevice* device) override;
  void clearCameraDevice() override;
  void closeNimbra();

  // The FFmpeg pixel format for a texture's DXGI format number; -1 (logged) for one we cannot take.
  static int32_t CovertToAVPixelFormat(int32_t dxgiFormat);

  // The library's callbacks: 0 when the peer is one of ours, -1 when it is not (then nothing is touched).
  static int32_t onAnswerCallback(int64_t peerId, const char* answer);
  static int32_t onCandidateCallback(int64_t peerId, const char* candidate);
  static int32_t OnStateChangeCallback(int64_t peerId, int32_t state);
  static int32_t onVideoDataCallback(int64_t peerId, NB_VideoFrame* frame);
  // The library's report that the connection cannot go on; it ends the session.
  static int32_t onErrorCallback(int64_t peerId, int32_t error, const char* text);

  int64_t peerId() const { return mPeerId; }
  // Frames the queue let go because the push thread was behind.
  uint64_t droppedFrames() const;

 private:
  class ConnectWatch;
  // AnswerCallback and CandidateCallback are one type: a text for the owner.
  using TextCallback = AnswerCallback;

  // Hands a text of the library to the owner's callback, under the registry's lock.
  static int32_t forwardText(int64_t peerId, const char* text, const char* callbackName,
                             TextCallback NimbraWrapper::*callback);

  void PushFrameProcess();
  // Whether the library's picture can be copied: NV12 with its two planes, each row within its pitch.
  static bool copyable(const NB_Texture2D& texture);
  // The library's picture as an FFmpeg frame of the pool in system memory; null when none can be had.
  static AVFramePtr copyToSystemMemory(const NB_Texture2D& texture, MappedFramePool& pool);
  void convertAndDeliver(const AVFrame& frame);

  const platform::WindowHandle m_hRenderWnd;
  const NimbraLibrary* const m_pLibrary;
  platform::Clock& m_clock;
  std::atomic<bool> m_remoteDescriptionSet{false};
  std::list<std::string> m_pendingCandidates;
  std::atomic<bool> m_inited{false};
  std::string m_pendingSdp;
  int64_t mPeerId = 0;
  int64_t mSessionId = 0;
  int64_t mRenderId = 0;
  AnswerCallback m_onAnswer;
  CandidateCallback m_onCandidate;
  StateCallback m_onStateChanged;

  std::mutex m_paramLock;
  std::unique_ptr<FrameConverter> m_converter;
  CameraDevice* m_pCameraDevice = nullptr;
  std::vector<uint8_t> m_packed;  // the push thread's delivery buffer
  uint32_t m_targetWidth = 0;
  uint32_t m_targetHeight = 0;
  uint32_t m_sourceWidth = 0;
  uint32_t m_sourceHeight = 0;
  int32_t m_targetFormat = -1;

  std::unique_ptr<FrameQueue> m_frameQueue;
  // The copies' buffers, for the session's picture size; the library's video thread under the registry's lock.
  std::shared_ptr<MappedFramePool> m_framePool;
  std::thread m_pushThread;

  // Ends the session when ICE fails or does not connect in time; shared with its own thread.
  std::shared_ptr<ConnectWatch> m_pConnectWatch;
  std::thread m_watchThread;
};
