#include "NimbraWrapper.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

#include "CameraDevice.h"
#include "LiveThreadCount.h"
#include "NimbraPeerRegistry.h"
#include "host/PluginLog.h"
#include "hostcore/HostCore.h"
#include "media/ConvertingPictureWriter.h"
#include "media/StreamPacketGate.h"
#include "platform/sys/ThreadReaper.h"
#include "platform/sys/TickCount.h"
#include "platform/sys/UserPaths.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/imgutils.h>
}

namespace {
constexpr const char* kTag = "NimbraWrapper_WC";
constexpr int32_t kMaxFps = 60;
constexpr int32_t kMaxBitrate = 8000000;
constexpr int32_t kVideoTrackFlag = 1;
constexpr int32_t kRenderMode = 1;
constexpr int32_t kDxgiFormatNv12 = NB_TEXTURE_FORMAT_NV12;
constexpr int32_t kFormatNv12 = 23;

// What the library's errors mean for the log; every one ends the session.
const char* errorMeaning(int32_t error) {
  switch (error) {
    case NB_ERROR_NO_LOCAL_CANDIDATE:
      return "the local UDP port is taken or unusable";
    case NB_ERROR_BAD_OFFER:
      return "the offer carries no usable video description";
    case NB_ERROR_NO_DECODABLE_VIDEO:
      return "the offer's video is in no codec we decode";
    case NB_ERROR_ICE_TIMEOUT:
      return "ICE did not connect";
    case NB_ERROR_STREAM:
      return "the media path broke";
    default:
      return "connection error";
  }
}
}  // namespace

// Ends a session that cannot carry video: ICE that fails, that has not connected kConnectTimeout after the
// start, or a connected one that brings no picture for kPictureTimeout (the phone has gone). The end is reported on the
// watch's own thread, never on a library thread (whose callback holds the registry's lock) and never on the closer's,
// so the owner may destroy the wrapper from within the report. The wrapper owns the thread and joins it at the close
// (as the stream decoder's stop waits for its running report), except when the close comes from within the report:
// the thread then touches nothing but this shared state on its way out, and the plug-in's reaper joins it.
class NimbraWrapper::ConnectWatch {
 public:
  ConnectWatch(platform::Clock& clock, StateCallback report, int64_t sessionId)
      : m_clock(clock), m_report(std::move(report)), m_sessionId(sessionId) {}

  static std::thread start(const std::shared_ptr<ConnectWatch>& watch) {
    return std::thread([watch] {
      LiveThreadCount::Scope counted;
      watch->run();
    });
  }

  void connected() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_connected) {
        return;
      }
      m_connected = true;
      m_lastSign = m_clock.now();
    }
    // The watch now times the pictures instead of the connection.
    m_connectWait.stop();
  }

  void pictureArrived() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastSign = m_clock.now();
  }

  void fail(const char* why) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_failure != END_REASON_NONE || m_closing) {
        return;
      }
      m_failure = END_REASON_STREAM_END;
    }
    VC_LOG(4, kTag, "session %" PRId64 " ends: %s", m_sessionId, why);
    m_connectWait.stop();
    m_stop.stop();
  }

  // No report starts after this; true when the session's end was reported already.
  bool close() {
    bool reported = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_closing = true;
      reported = m_reported;
    }
    m_connectWait.stop();
    m_stop.stop();
    return reported;
  }

 private:
  void run() {
    platform::Clock::time_point deadline = m_clock.now() + kConnectTimeout;
    IpCameraVideoDecoderEndReason reason = END_REASON_NONE;
    bool connected = false;
    for (;;) {
      const bool reached = m_clock.waitUntil(deadline, connected ? m_stop : m_connectWait);
      std::lock_guard<std::mutex> lock(m_mutex);
      connected = m_connected;
      if (m_closing) {
        return;
      }
      if (m_failure != END_REASON_NONE) {
        reason = m_failure;
        m_reported = true;
        break;
      }
      if (!m_connected) {
        if (reached) {
          reason = m_failure = END_REASON_STREAM_END;
          m_reported = true;
          VC_LOG(4, kTag, "session %" PRId64 " ends: ICE did not connect within %d s", m_sessionId,
                 static_cast<int>(kConnectTimeout.count()));
          break;
        }
        continue;
      }
      // Connected: the next look is due a picture timeout after the last picture (or the connection).
      deadline = m_lastSign + kPictureTimeout;
      if (m_clock.now() >= deadline) {
        reason = m_failure = END_REASON_STREAM_END;
        m_reported = true;
        VC_LOG(4, kTag, "session %" PRId64 " ends: no picture for %d s", m_sessionId,
               static_cast<int>(kPictureTimeout.count()));
        break;
      }
    }
    if (m_report) {
      m_report(DECODER_STATE_STOPPED, reason);
    }
  }

  platform::Clock& m_clock;
  const StateCallback m_report;
  const int64_t m_sessionId;
  platform::StopSignal m_stop;         // the close or a failure
  platform::StopSignal m_connectWait;  // the same, or the connection
  std::mutex m_mutex;
  bool m_connected = false;
  platform::Clock::time_point m_lastSign;  // the connection, then the last picture
  bool m_closing = false;
  bool m_reported = false;
  IpCameraVideoDecoderEndReason m_failure = END_REASON_NONE;
};

NimbraWrapper::NimbraWrapper(platform::WindowHandle renderWindow, AnswerCallback onAnswer,
                             CandidateCallback onCandidate, StateCallback onStateChanged, Environment environment)
    : m_hRenderWnd(renderWindow),
      m_pLibrary(environment.library != nullptr ? environment.library : &NimbraLibrary::system()),
      m_clock(environment.clock != nullptr ? *environment.clock : platform::SteadyClock::instance()),
      m_onAnswer(std::move(onAnswer)),
      m_onCandidate(std::move(onCandidate)),
      m_onStateChanged(std::move(onStateChanged)),
      m_frameQueue(std::make_unique<FrameQueue>()) {
  m_pushThread = std::thread([this] { PushFrameProcess(); });
}

NimbraWrapper::~NimbraWrapper() {
  VC_LOG(2, kTag, "~NimbraWrapper sessionId_:%" PRId64, mSessionId);
  closeNimbra();
  // Also when the session never started: the push thread runs from construction.
  m_frameQueue->stop();
  if (m_pushThread.joinable()) {
    m_pushThread.join();
  }
  mSessionId = 0;
  m_onAnswer = nullptr;
  m_onCandidate = nullptr;
  m_onStateChanged = nullptr;
}

WebRtcSession::Factory NimbraWrapper::factory(platform::Clock* clock) {
  return [clock](platform::WindowHandle renderWindow, AnswerCallback onAnswer, CandidateCallback onCandidate,
                 StateCallback onStateChanged) -> std::unique_ptr<WebRtcSession> {
    Environment environment;
    environment.clock = clock;
    return std::make_unique<NimbraWrapper>(renderWindow, std::move(onAnswer), std::move(onCandidate),
                                           std::move(onStateChanged), environment);
  };
}

int64_t NimbraWrapper::initNimbra(const char* offer, CameraDevice* device, int32_t localUdpPort) {
  (void)device;  // the engine makes it the target with UpdateCameraDeviceParameter right after the start
  if (m_inited.load()) {
    return 0;
  }
  if (IsDebug()) {
    const std::string appData = platform::appDataDir();
    if (!appData.empty()) {
      const std::string folder = appData + "/Ombrix/logs";
      // One level only: the folder above is the plug-in's own and exists once it has run.
      if (mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
        char fileName[261];
        std::snprintf(fileName, sizeof(fileName), "webrtc_wc_%lld.log", static_cast<long long>(platform::tickCount()));
        m_pLibrary->setDebugTraceConfig(folder.c_str(), fileName, 0, 1);
        VC_LOG(2, kTag, "initNimbra: %lld  %s", static_cast<long long>(kSessionId), fileName);
      }
    }
  }

  // The media library's SRTP layer sets up the same libsrtp, whose set-up is not safe to run twice at
  // once (the decoder's warm-up may be running it now): ours completes first, the library's then finds it
  // done. Without this the library's ciphers came up broken now and then, and no picture ever arrived.
  StreamPacketGate::prepareLibrary();
  NB_ConnectionConfig config{};
  char scratch[64] = {};
  config.localUdpPort = localUdpPort < 0 ? 0 : localUdpPort;
  config.scratch = scratch;
  mPeerId = m_pLibrary->createConnection(&config);
  if (mPeerId == 0) {
    VC_LOG(4, kTag, "createConnection failed %" PRId64, mSessionId);
    return 0;
  }
  mSessionId = kSessionId;
  m_pLibrary->registerIceCandidateCallback(mPeerId, &onCandidateCallback);
  m_pLibrary->registerIceStateCallback(mPeerId, &OnStateChangeCallback);
  m_pLibrary->registerErrorCallback(mPeerId, &onErrorCallback);
  m_pLibrary->setVideoMaxFpsAndBitrate(mPeerId, kMaxFps, kMaxBitrate);
  m_pLibrary->addVideoTrack(mPeerId, kVideoTrackFlag);
  m_pLibrary->registerVideoDataCallback(mPeerId, &onVideoDataCallback);

  NB_RenderConfig render{};
  render.window = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(m_hRenderWnd));
  render.mode = kRenderMode;
  mRenderId = m_pLibrary->createRender(&render);
  if (mRenderId == 0) {
    VC_LOG(4, kTag, "createRender failed %" PRId64, mSessionId);
    m_pLibrary->closeConnection(mPeerId);
    mPeerId = 0;
    return 0;
  }
  m_inited.exchange(true);
  NimbraPeerRegistry::instance().enter(mPeerId, this);
  VC_LOG(4, kTag, "connection up: mSessionId %" PRId64 ", mPeerId %" PRId64 ", mRenderId %" PRId64, mSessionId, mPeerId,
         mRenderId);

  // Said before the watch runs: a failure reported on its thread must never be followed by a start.
  if (m_onStateChanged) {
    m_onStateChanged(DECODER_STATE_STARTING, END_REASON_NONE);
  }
  // Watched from before the offer goes in: a failure may come at once.
  m_pConnectWatch = std::make_shared<ConnectWatch>(m_clock, m_onStateChanged, mSessionId);
  m_watchThread = ConnectWatch::start(m_pConnectWatch);
  if (offer != nullptr && *offer != '\0') {
    m_pendingSdp = offer;
    ProcessSdp(std::string(m_pendingSdp));
  }
  return mPeerId;
}

int32_t NimbraWrapper::ProcessSdp(const std::string& offer) {
  if (offer.empty() || !m_inited.load()) {
    return -1;
  }
  VC_LOG(2, kTag, "ProcessSdp %" PRId64, mSessionId);
  m_pLibrary->processSdp(mPeerId, offer.c_str(), &onAnswerCallback);
  for (const std::string& candidate : m_pendingCandidates) {
    if (!candidate.empty()) {
      m_pLibrary->addCandidate(mPeerId, candidate.c_str());
    }
  }
  m_pendingCandidates.clear();
  m_remoteDescriptionSet.exchange(true);
  return 0;
}

int32_t NimbraWrapper::AddCandidate(const std::string& candidate) {
  if (candidate.empty()) {
    return -1;
  }
  VC_LOG(2, kTag, "AddCandidate %" PRId64, mSessionId);
  if (m_remoteDescriptionSet.load()) {
    m_pLibrary->addCandidate(mPeerId, candidate.c_str());
  } else {
    m_pendingCandidates.push_back(candidate);
  }
  return 0;
}

bool NimbraWrapper::UpdateCameraDeviceParameter(uint32_t width, uint32_t height, int32_t format, CameraDevice* device) {
  std::lock_guard<std::mutex> lock(m_paramLock);
  VC_LOG(2, kTag, "UpdateCameraDeviceParameter: size: %d x %d, format: %d.", static_cast<int>(width),
         static_cast<int>(height), static_cast<int>(format));
  m_pCameraDevice = device;
  if (width == m_targetWidth && height == m_targetHeight && format == m_targetFormat) {
    return true;
  }
  // The push thread builds a new one for its next frame; it uses the converter only under this lock.
  m_converter.reset();
  m_targetWidth = width;
  m_targetHeight = height;
  m_targetFormat = format;
  return true;
}

void NimbraWrapper::clearCameraDevice() {
  std::lock_guard<std::mutex> lock(m_paramLock);
  m_pCameraDevice = nullptr;
}

void NimbraWrapper::closeNimbra() {
  if (!m_inited.load()) {
    return;
  }
  VC_LOG(2, kTag, "closeNimbra %" PRId64, mSessionId);
  // A session that already reported its failure has said its end once.
  const bool endReported = m_pConnectWatch->close();
  if (m_watchThread.joinable() && m_watchThread.get_id() == std::this_thread::get_id()) {
    // Closed from within its report, which is its last use of the wrapper and the clock.
    LiveThreadCount::reaper().adoptCurrent(std::move(m_watchThread));
  } else if (m_watchThread.joinable()) {
    m_watchThread.join();
  }
  LiveThreadCount::reaper().reap();
  if (m_onStateChanged && !endReported) {
    m_onStateChanged(DECODER_STATE_STOPPED, END_REASON_STOPPED);
  }
  m_inited.exchange(false);
  m_remoteDescriptionSet.exchange(false);
  NimbraPeerRegistry::instance().remove(mPeerId);
  if (mRenderId != 0) {
    m_pLibrary->closeRender(mRenderId);
  }
  if (mPeerId != 0) {
    m_pLibrary->closeConnection(mPeerId);
  }
  // Joined before the converter goes: the push thread is its only other user.
  m_frameQueue->stop();
  if (m_pushThread.joinable()) {
    m_pushThread.join();
  }
  {
    std::lock_guard<std::mutex> lock(m_paramLock);
    m_converter.reset();
  }
  // Out of the registry, so no callback takes it now; its buffers go back to the system with their last frame.
  m_framePool.reset();
  mPeerId = 0;
}

int32_t NimbraWrapper::CovertToAVPixelFormat(int32_t dxgiFormat) {
  if (dxgiFormat == kDxgiFormatNv12) {
    return kFormatNv12;
  }
  VC_LOG(4, kTag, "CovertToAVPixelFormat unsupport format");
  return -1;
}

int32_t NimbraWrapper::forwardText(int64_t peerId, const char* text, const char* callbackName,
                                   TextCallback NimbraWrapper::*callback) {
  return NimbraPeerRegistry::instance().withPeer(peerId, [&](NimbraWrapper& wrapper) {
    VC_LOG(2, kTag, "enter %s peerId:%" PRId64 ", sessionId:%" PRId64, callbackName, peerId, wrapper.mSessionId);
    if (wrapper.*callback) {
      (wrapper.*callback)(text);
    }
    return 0;
  });
}

int32_t NimbraWrapper::onAnswerCallback(int64_t peerId, const char* answer) {
  return forwardText(peerId, answer, "onAnswerCallback", &NimbraWrapper::m_onAnswer);
}

int32_t NimbraWrapper::onCandidateCallback(int64_t peerId, const char* candidate) {
  return forwardText(peerId, candidate, "onCandidateCallback", &NimbraWrapper::m_onCandidate);
}

int32_t NimbraWrapper::OnStateChangeCallback(int64_t peerId, int32_t state) {
  return NimbraPeerRegistry::instance().withPeer(peerId, [&](NimbraWrapper& wrapper) {
    VC_LOG(2, kTag, "enter OnStateChangeCallback peerId:%" PRId64 ", sessionId:%" PRId64 ", IceConnectionState:%d",
           peerId, wrapper.mSessionId, static_cast<int>(state));
    if (state == NB_ICE_CONNECTED) {
      wrapper.m_pConnectWatch->connected();
      if (wrapper.m_onStateChanged) {
        wrapper.m_onStateChanged(DECODER_STATE_RUNNING, END_REASON_NONE);
      }
    } else if (state == NB_ICE_FAILED) {
      wrapper.m_pConnectWatch->fail("ICE failed: no usable path to the phone");
    }
    return 0;
  });
}

int32_t NimbraWrapper::onErrorCallback(int64_t peerId, int32_t error, const char* text) {
  return NimbraPeerRegistry::instance().withPeer(peerId, [&](NimbraWrapper& wrapper) {
    VC_LOG(4, kTag, "enter onErrorCallback peerId:%" PRId64 ", sessionId:%" PRId64 ", error:%d (%s)", peerId,
           wrapper.mSessionId, static_cast<int>(error), text != nullptr ? text : "");
    wrapper.m_pConnectWatch->fail(errorMeaning(error));
    return 0;
  });
}

int32_t NimbraWrapper::onVideoDataCallback(int64_t peerId, NB_VideoFrame* frame) {
  const NB_VideoBuffer* buffer = frame != nullptr ? frame->buffer : nullptr;
  const NB_TextureRecord* record = buffer != nullptr ? buffer->textureRecord : nullptr;
  if (record == nullptr || record->device == nullptr || record->device->immediateContext == nullptr ||
      record->texture == nullptr) {
    return -1;
  }
  const NB_Texture2D& texture = *record->texture;
  // The session's buffers are taken under the registry's lock, the copy is made outside it, so that other
  // sessions' callbacks do not wait for it.
  std::shared_ptr<MappedFramePool> pool;
  if (copyable(texture)) {
    const auto width = static_cast<int>(texture.desc.width);
    const auto height = static_cast<int>(texture.desc.height);
    const int32_t known = NimbraPeerRegistry::instance().withPeer(peerId, [&](NimbraWrapper& wrapper) {
      if (!wrapper.m_framePool || !wrapper.m_framePool->fits(width, height, kFormatNv12)) {
        wrapper.m_framePool = MappedFramePool::create(width, height, kFormatNv12);
      }
      pool = wrapper.m_framePool;
      return 0;
    });
    if (known < 0) {
      return -1;
    }
  }
  AVFramePtr copy = pool ? copyToSystemMemory(texture, *pool) : nullptr;
  int32_t rendered = -1;
  const int32_t known = NimbraPeerRegistry::instance().withPeer(peerId, [&](NimbraWrapper& wrapper) {
    wrapper.m_pConnectWatch->pictureArrived();
    if (copy && wrapper.m_frameQueue) {
      wrapper.m_frameQueue->push(std::move(copy));
    }
    rendered = wrapper.m_pLibrary->renderFrame(wrapper.mRenderId, frame);
    if (rendered != 0) {
      VC_LOG(4, kTag, "renderFrame error!");
    }
    return 0;
  });
  return known < 0 ? -1 : rendered;
}

uint64_t NimbraWrapper::droppedFrames() const { return m_frameQueue->dropped(); }

void NimbraWrapper::PushFrameProcess() {
  VC_LOG(1, kTag, "PushFrameProcess thread started");
  while (AVFramePtr frame = m_frameQueue->pop()) {
    convertAndDeliver(*frame);
  }
  VC_LOG(1, kTag, "render thread exited");
}

void NimbraWrapper::convertAndDeliver(const AVFrame& frame) {
  // Converting under the lock keeps UpdateCameraDeviceParameter and closeNimbra from destroying the
  // converter while it is in use; a conversion takes a few milliseconds.
  std::lock_guard<std::mutex> lock(m_paramLock);
  if (m_pCameraDevice == nullptr) {
    return;
  }
  if (static_cast<uint32_t>(frame.width) != m_sourceWidth || static_cast<uint32_t>(frame.height) != m_sourceHeight) {
    m_converter.reset();
  }
  if (!m_converter) {
    m_sourceWidth = static_cast<uint32_t>(frame.width);
    m_sourceHeight = static_cast<uint32_t>(frame.height);
    m_converter =
        FrameConverter::build(frame.width, frame.height, frame.format, std::nullopt, static_cast<int>(m_targetWidth),
                              static_cast<int>(m_targetHeight), m_targetFormat);
  }
  if (!m_converter->inited()) {
    VC_LOG(3, kTag, "process not inited");
    return;
  }
  if (m_converter->convertsDirectly(frame)) {
    // Converted straight into the camera's buffer where it lends one: no copy of the converted picture.
    ConvertingPictureWriter writer(*m_converter, frame);
    if (m_pCameraDevice->deliverPicture(writer) != platform::vcam::kNoInterface) {
      return;
    }
  }
  AVFramePtr converted(av_frame_alloc());
  if (!converted || m_converter->convert(frame, *converted) < 0) {
    return;
  }
  m_pCameraDevice->deliverConverted(*converted, m_packed);
}

bool NimbraWrapper::copyable(const NB_Texture2D& texture) {
  const int format = CovertToAVPixelFormat(static_cast<int32_t>(texture.desc.format));
  const int width = static_cast<int>(texture.desc.width);
  const int height = static_cast<int>(texture.desc.height);
  if (format != kFormatNv12 || width < 1 || height < 1 || texture.planes[0] == nullptr ||
      texture.planes[1] == nullptr) {
    return false;
  }
  // NV12: a luma row of width bytes, a chroma row of the pairs for every two pixels, half the rows.
  const int chromaRowBytes = (width + 1) / 2 * 2;
  if (texture.pitches[0] < static_cast<uint32_t>(width) || texture.pitches[1] < static_cast<uint32_t>(chromaRowBytes)) {
    VC_LOG(4, kTag, "texture pitch below its row: %u, %u for width %d", texture.pitches[0], texture.pitches[1], width);
    return false;
  }
  return true;
}

AVFramePtr NimbraWrapper::copyToSystemMemory(const NB_Texture2D& texture, MappedFramePool& pool) {
  const int width = static_cast<int>(texture.desc.width);
  const int height = static_cast<int>(texture.desc.height);
  const int chromaRowBytes = (width + 1) / 2 * 2;
  AVFramePtr copy = pool.frame();
  if (!copy) {
    return nullptr;
  }
  // The one copy to system memory: each plane row by row at the texture's own pitch.
  av_image_copy_plane(copy->data[0], copy->linesize[0], texture.planes[0], static_cast<int>(texture.pitches[0]), width,
                      height);
  av_image_copy_plane(copy->data[1], copy->linesize[1], texture.planes[1], static_cast<int>(texture.pitches[1]),
                      chromaRowBytes, (height + 1) / 2);
  return copy;
}
