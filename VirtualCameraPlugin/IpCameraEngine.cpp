/*
 * Ties one virtual camera client to a current RTSP decoder and a current WebRTC session, and keeps
 * both supplied with the size and format the camera asks for. A start reads state and format once;
 * later changes arrive on the watcher's thread and go through updateStreamTargets(). Reports from
 * the streams pass a ReportGate before they reach the owner's callbacks. m_streamMutex guards the
 * two stream pointers: whoever ends a stream takes the pointer under the lock and closes it
 * outside.
 */
#include "IpCameraEngine.h"

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <vector>

#include "CameraDevice.h"
#include "CameraStateWatcher.h"
#include "IpCameraVideoDecoder.h"
#include "NimbraWrapper.h"
#include "host/PluginLog.h"
#include "media/HeldStreamPorts.h"
#include "platform/vcam/VcamTypes.h"

namespace {
constexpr const char* kTag = "IpCameraEngine";
// FFmpeg's numbers for the formats the virtual camera asks for (AVPixelFormat).
constexpr int32_t kPixelFormatNone = -1;
constexpr int32_t kPixelFormatYuv420p = 0;
constexpr int32_t kPixelFormatYuyv422 = 1;
constexpr int32_t kPixelFormatBgr24 = 3;
constexpr int32_t kPixelFormatNv12 = 23;
// Components above this version speak a property set we do not know.
constexpr uint32_t kHighestCameraVersion = 2;
}  // namespace

// Reports of the children pass here; shut() lets no report in afterwards and
// waits for those inside, except one on the calling thread itself (an owner
// that ends the engine from within its report).
class IpCameraEngine::ReportGate {
 public:
  explicit ReportGate(IpCameraEngine* engine) : m_pEngine(engine) {}

  // Notes the calling thread under the lock but runs the call without it, so a report may enter
  // again or shut the gate from within.
  template <typename Call>
  void enter(Call&& call) {
    IpCameraEngine* engine = nullptr;
    const std::thread::id self = std::this_thread::get_id();
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      if (m_pEngine == nullptr) {
        return;
      }
      engine = m_pEngine;
      m_inside.push_back(self);
    }
    call(*engine);
    // The call may have destroyed the engine, so from here on only the gate's own members are
    // used.
    std::lock_guard<std::mutex> guard(m_mutex);
    // Removes a single entry: a thread that entered twice is listed twice and must stay listed
    // until its outer call returns.
    m_inside.erase(std::find(m_inside.begin(), m_inside.end(), self));
    m_left.notify_all();
  }

  // Clearing the pointer first turns new reports away; the wait then covers those already inside.
  // With threads A and B inside and A calling, it returns once B has left. Without the exception
  // for its own id, A would wait for itself forever.
  void shut() {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_pEngine = nullptr;
    m_left.wait(lock,
                [&] { return std::all_of(m_inside.begin(), m_inside.end(), [&](auto id) { return id == self; }); });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_left;
  IpCameraEngine* m_pEngine;
  std::vector<std::thread::id> m_inside;
};

// Builds the engine first and checks the camera afterwards, so a failed check just lets the
// half-made engine be destroyed. `errorCode` may be null and is written only on failure.
std::unique_ptr<IpCameraEngine> IpCameraEngine::create(CameraStateCallback cameraStateCallback,
                                                       StreamStateCallback streamStateCallback,
                                                       PreviewFrameCallback previewFrameCallback,
                                                       WebRtcAnswerCallback webrtcAnswerCallback,
                                                       WebRtcCandidateCallback webrtcCandidateCallback,
                                                       int32_t* errorCode, bool isSupportStreamExtContent,
                                                       Platform platform) {
  std::unique_ptr<IpCameraEngine> engine(
      new IpCameraEngine(std::move(cameraStateCallback), std::move(streamStateCallback),
                         std::move(previewFrameCallback), std::move(webrtcAnswerCallback),
                         std::move(webrtcCandidateCallback), isSupportStreamExtContent, std::move(platform)));
  // Not null even if the caller gave no clock, as the constructor has filled in the default.
  platform::Clock& clock = *engine->m_platform.clock;
  engine->m_pCameraDevice = CameraDevice::create(clock);
  if (!engine->m_pCameraDevice) {
    VC_LOG(3, kTag, "Not valid CameraDevice.");
    if (errorCode != nullptr) {
      *errorCode = kErrorNoCameraDevice;
    }
    return nullptr;
  }
  engine->m_cameraVersion = engine->m_pCameraDevice->getVersion();
  VC_LOG(2, kTag, "camera version: %ld", static_cast<long>(engine->m_cameraVersion));
  if (engine->m_cameraVersion > kHighestCameraVersion) {
    VC_LOG(3, kTag, "The Camera version is too high to support, version: %d",
           static_cast<int>(engine->m_cameraVersion));
    if (errorCode != nullptr) {
      *errorCode = kErrorVersionTooHigh;
    }
    return nullptr;
  }
  // Read before the watcher starts, because its thread writes m_cameraState too and an older value
  // stored later could replace a newer one.
  engine->m_cameraState = engine->readCameraState();
  // The watcher is joined in the destructor before anything it reaches goes, so
  // it may hold the engine.
  IpCameraEngine* self = engine.get();
  // A null watcher is no error: the engine works without it, and the state is then refreshed only
  // when a stream starts.
  engine->m_watcher = CameraStateWatcher::start(
      [self](_HARDWARE_STATE state, bool changed) { self->onCameraStateSettled(state, changed); }, clock);
  return engine;
}

// Fills the gaps in `platform`. The parameter isSupportStreamExtContent has the member's name;
// inside the initializer's parentheses the parameter is meant.
IpCameraEngine::IpCameraEngine(CameraStateCallback cameraStateCallback, StreamStateCallback streamStateCallback,
                               PreviewFrameCallback previewFrameCallback, WebRtcAnswerCallback webrtcAnswerCallback,
                               WebRtcCandidateCallback webrtcCandidateCallback, bool isSupportStreamExtContent,
                               Platform platform)
    : m_cameraStateCallback(std::move(cameraStateCallback)),
      m_streamStateCallback(std::move(streamStateCallback)),
      m_previewFrameCallback(std::move(previewFrameCallback)),
      isSupportStreamExtContent(isSupportStreamExtContent),
      m_webrtcAnswerCallback(std::move(webrtcAnswerCallback)),
      m_webrtcCandidateCallback(std::move(webrtcCandidateCallback)),
      m_platform(std::move(platform)),
      m_pGate(std::make_shared<ReportGate>(this)) {
  // The clock is settled before the factory, since the default factory is built from it.
  if (m_platform.clock == nullptr) {
    m_platform.clock = &platform::SteadyClock::instance();
  }
  if (!m_platform.webrtcFactory) {
    m_platform.webrtcFactory = NimbraWrapper::factory(m_platform.clock);
  }
}

// The order matters: streams are closed while the gate is still open, so their end reports can
// reach the owner; then the watcher is joined, and last the gate waits for reports still running
// on other threads. The engine must not be destroyed from the camera state callback, which runs on
// the very thread being joined.
IpCameraEngine::~IpCameraEngine() {
  stop();
  // Joins the watcher: it reaches the children and the callbacks, which go
  // below.
  m_watcher.reset();
  m_pGate->shut();
}

int32_t IpCameraEngine::pixelFormatFromFourcc(uint32_t fourcc) {
  switch (fourcc) {
    case platform::vcam::kFourccBgr24:
      return kPixelFormatBgr24;
    case platform::vcam::kFourccNv12:
      return kPixelFormatNv12;
    case platform::vcam::kFourccI420:
      return kPixelFormatYuv420p;
    case platform::vcam::kFourccYuy2:
      return kPixelFormatYuyv422;
    // An unknown fourcc becomes -1 and is passed on to the stream rather than refused here.
    default:
      return kPixelFormatNone;
  }
}

_HARDWARE_STATE IpCameraEngine::readCameraState() {
  uint32_t state = 0;
  if (m_pCameraDevice->get(platform::vcam::VCAM_PROP_STATE, &state, sizeof(state)) < 0) {
    return HW_STATE_IDLE;
  }
  return static_cast<_HARDWARE_STATE>(state);
}

// Has three outcomes. A camera that is not streaming gives the default format and no device. A
// streaming one whose format cannot be read gives the defaults, with the device only if
// `deliverWithDefaults` is set. Otherwise the camera's own values and the device are returned.
// m_cameraState is refreshed in each case.
IpCameraEngine::StreamFormat IpCameraEngine::queryStreamFormat(bool deliverWithDefaults) {
  StreamFormat format;
  // Only a default for version 2; a format read from the camera below replaces it.
  if (m_cameraVersion == 2) {
    format.pixelFormat = kPixelFormatYuyv422;
  }
  const _HARDWARE_STATE state = readCameraState();
  m_cameraState = state;
  if (state != HW_STATE_STREAMING) {
    return format;
  }
  CameraAcceptableData acceptable;
  if (m_pCameraDevice->getAcceptableData(&acceptable) < 0) {
    VC_LOG(3, kTag, "startRtsp: getAcceptableData fail.");
    if (deliverWithDefaults) {
      format.device = m_pCameraDevice.get();
    }
    return format;
  }
  format.width = static_cast<int32_t>(acceptable.width);
  format.height = static_cast<int32_t>(acceptable.height);
  format.pixelFormat = pixelFormatFromFourcc(acceptable.fourcc);
  format.device = m_pCameraDevice.get();
  return format;
}

// Makes a decoder, makes it current and starts it, in that order. A camera that is not streaming
// does not prevent the start: the decoder then gets no device, and updateStreamTargets() supplies
// one later.
bool IpCameraEngine::startRtsp(const char* location) {
  if (!m_pCameraDevice) {
    VC_LOG(3, kTag, "startRtsp m_pCameraDevice not inited");
    return false;
  }
  {
    // The lock covers this check alone, not the whole start, so two starts must not run at the
    // same time.
    std::lock_guard<std::mutex> guard(m_streamMutex);
    if (m_pDecoder) {
      VC_LOG(3, kTag, "startRtsp already have a decoder");
      return false;
    }
  }
  if (location == nullptr || *location == '\0') {
    VC_LOG(3, kTag, "startRtsp: empty url.");
    return false;
  }
  m_streamUrl = location;
  const StreamFormat format = queryStreamFormat(false);
  VC_LOG(3, kTag, "startRtsp: %s, m_cameraState %d.", location, static_cast<int>(m_cameraState.load()));

  // The forwarders hold the gate, not the engine. A report that comes after the engine has gone
  // finds the gate shut and returns.
  const std::shared_ptr<ReportGate> gate = m_pGate;
  auto stateForwarder = [gate](IpCameraVideoDecoder* decoder, IpCameraVideoDecoderState state,
                               IpCameraVideoDecoderEndReason reason) {
    gate->enter([&](IpCameraEngine& engine) { engine.onIpCameraVideoDecoderStateChanged(decoder, state, reason); });
  };
  auto frameForwarder = [gate](AVFrame* frame) {
    gate->enter([&](IpCameraEngine& engine) {
      if (engine.m_previewFrameCallback) {
        engine.m_previewFrameCallback(frame);
      }
    });
  };
  IpCameraVideoDecoder::Environment environment;
  environment.clock = m_platform.clock;
  std::shared_ptr<IpCameraVideoDecoder> decoder = IpCameraVideoDecoder::create(
      std::move(stateForwarder), std::move(frameForwarder), isSupportStreamExtContent, std::move(environment));
  // setDecodeForPreview() reaches only a decoder that is already current, so a new one is given
  // the stored choice here.
  decoder->setDecodeForPreview(m_decodeForPreview.load());
  {
    // Before the start: the decoder's end report may come at once from its
    // thread and must find it current.
    std::lock_guard<std::mutex> guard(m_streamMutex);
    m_pDecoder = decoder;
  }
  // Called without the lock, because an end report takes it as well. The decoder stays current
  // even when this returns false, until stop() or its end report removes it.
  return decoder->start(m_streamUrl.c_str(), format.width, format.height, format.pixelFormat, format.device);
}

// Unlike startRtsp(), this makes the stream current last. A session that fails to initialize is
// therefore freed on return, m_pWebRTC stays null, and another start is possible.
bool IpCameraEngine::startWebRTC(const char* offer, platform::WindowHandle previewWindow, uint32_t localUdpPort) {
  if (!m_pCameraDevice) {
    VC_LOG(3, kTag, "startWebRTC m_pCameraDevice not inited");
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(m_streamMutex);
    if (m_pWebRTC) {
      VC_LOG(3, kTag, "startWebRTC already started");
      return false;
    }
  }
  // True here: when the camera streams but its format cannot be read, the session still gets the
  // device along with the default format.
  const StreamFormat format = queryStreamFormat(true);
  VC_LOG(2, kTag, "startWebRTC: m_cameraState %d.", static_cast<int>(m_cameraState.load()));

  const std::shared_ptr<ReportGate> gate = m_pGate;
  auto answerForwarder = [gate](const char* answer) {
    gate->enter([&](IpCameraEngine& engine) {
      if (engine.m_webrtcAnswerCallback) {
        engine.m_webrtcAnswerCallback(answer);
      }
    });
  };
  auto candidateForwarder = [gate](const char* candidate) {
    gate->enter([&](IpCameraEngine& engine) {
      if (engine.m_webrtcCandidateCallback) {
        engine.m_webrtcCandidateCallback(candidate);
      }
    });
  };
  auto stateForwarder = [gate](IpCameraVideoDecoderState state, IpCameraVideoDecoderEndReason reason) {
    gate->enter([&](IpCameraEngine& engine) { engine.onWebRTCStateChanged(state, reason); });
  };
  std::unique_ptr<WebRtcSession> session = m_platform.webrtcFactory(
      previewWindow, std::move(answerForwarder), std::move(candidateForwarder), std::move(stateForwarder));
  if (!session) {
    return false;
  }
  // The port was held bound since the phone was told it (for an RTP stream's early packets); the library
  // binds it itself. The port crosses as the library's signed number; a port never exceeds 65535.
  if (localUdpPort <= UINT16_MAX) {
    HeldStreamPorts::take(static_cast<uint16_t>(localUdpPort));  // the sockets close here
  }
  // Zero counts as failure here, as negative values do.
  if (session->initNimbra(offer, format.device, static_cast<int32_t>(localUdpPort)) <= 0) {
    return false;
  }
  // The session is not current yet, so the watcher's thread cannot call it at the same time.
  session->UpdateCameraDeviceParameter(static_cast<uint32_t>(format.width), static_cast<uint32_t>(format.height),
                                       format.pixelFormat, format.device);
  std::lock_guard<std::mutex> guard(m_streamMutex);
  m_pWebRTC = std::move(session);
  return true;
}

// Moving the pointers out under the lock leaves both null, so a repeated or simultaneous call
// finds nothing to close and still returns true.
bool IpCameraEngine::stop() {
  std::unique_ptr<WebRtcSession> session;
  std::shared_ptr<IpCameraVideoDecoder> decoder;
  {
    std::lock_guard<std::mutex> guard(m_streamMutex);
    session = std::move(m_pWebRTC);
    decoder = std::move(m_pDecoder);
  }
  // Closed outside the lock: the close reports its end, and the decoder's stop
  // waits for a running report.
  session.reset();
  if (decoder) {
    decoder->stop();
  }
  return true;
}

void IpCameraEngine::pauseStream() {
  std::unique_ptr<WebRtcSession> session;
  std::shared_ptr<IpCameraVideoDecoder> decoder;
  {
    std::lock_guard<std::mutex> guard(m_streamMutex);
    session = std::move(m_pWebRTC);
    // Copied, not moved as in stop(): the decoder is only told setStopped() and remains current,
    // so startRtsp() keeps refusing until stop() or an end report takes it. The session, in
    // contrast, is closed for good.
    decoder = m_pDecoder;
  }
  session.reset();
  if (decoder) {
    decoder->setStopped();
  }
}

// Hands out a shared reference, so the caller can use the decoder without the lock even if stop()
// removes it meanwhile.
std::shared_ptr<IpCameraVideoDecoder> IpCameraEngine::currentDecoder() const {
  std::lock_guard<std::mutex> guard(m_streamMutex);
  return m_pDecoder;
}

void IpCameraEngine::setDecodeForPreview(bool decodeForPreview) {
  // Stored before the current decoder is looked up, so that a decoder created later picks the
  // choice up in startRtsp().
  m_decodeForPreview.store(decodeForPreview);
  if (std::shared_ptr<IpCameraVideoDecoder> decoder = currentDecoder()) {
    decoder->setDecodeForPreview(decodeForPreview);
  }
}

// Runs on the watcher's thread, so a slow owner callback also delays the next look at the camera.
void IpCameraEngine::onCameraStateSettled(_HARDWARE_STATE state, bool changed) {
  if (changed) {
    onIpCameraStateChanged(state);
  } else {
    // Still streaming after a signal: the consumer may have switched formats
    // without the state changing, and the stream must follow on its next frame.
    updateStreamTargets(state);
  }
}

void IpCameraEngine::onIpCameraStateChanged(_HARDWARE_STATE state) {
  VC_LOG(2, kTag, "onIpCameraStateChanged new state %d", static_cast<int>(state));
  m_cameraState = state;
  // Called without m_streamMutex, so the owner may start or stop streams from it. The targets are
  // updated afterwards and from freshly read pointers, so they apply to whatever stream the owner
  // left current.
  if (m_cameraStateCallback) {
    m_cameraStateCallback(this, state);
  }
  updateStreamTargets(state);
}

// Points the current streams at the camera or takes it away from them. The session is called under
// the lock, the decoder after it through a shared reference, since the decoder's end report needs
// the same lock.
void IpCameraEngine::updateStreamTargets(_HARDWARE_STATE state) {
  std::unique_lock<std::mutex> lock(m_streamMutex);
  std::shared_ptr<IpCameraVideoDecoder> decoder = m_pDecoder;
  if (state != HW_STATE_STREAMING) {
    // The WebRTC session is called under the lock so that stop() cannot destroy
    // it meanwhile; it does not report from these calls.
    if (m_pWebRTC) {
      m_pWebRTC->clearCameraDevice();
    }
    lock.unlock();
    if (decoder) {
      decoder->clearCameraDevice();
    }
    return;
  }
  CameraAcceptableData acceptable;
  // On a failed read the streams keep their earlier size, format and device until the next report.
  if (m_pCameraDevice->getAcceptableData(&acceptable) < 0) {
    return;
  }
  const int32_t format = pixelFormatFromFourcc(acceptable.fourcc);
  VC_LOG(2, kTag, "watcheCameraState changeParameter");
  if (m_pWebRTC) {
    m_pWebRTC->UpdateCameraDeviceParameter(acceptable.width, acceptable.height, format, m_pCameraDevice.get());
  }
  lock.unlock();
  if (decoder) {
    decoder->changeParameter(static_cast<int32_t>(acceptable.width), static_cast<int32_t>(acceptable.height), format,
                             m_pCameraDevice.get());
  }
}

// Handles a decoder's report inside the gate. `decoder` serves only for comparison and is not
// dereferenced, so it may name one that has already been replaced.
void IpCameraEngine::onIpCameraVideoDecoderStateChanged(IpCameraVideoDecoder* decoder, IpCameraVideoDecoderState state,
                                                        IpCameraVideoDecoderEndReason reason) {
  VC_LOG(2, kTag, "onIpCameraVideoDecoderStateChanged: %d, reason: %d", static_cast<int>(state),
         static_cast<int>(reason));
  if (state == DECODER_STATE_STOPPED) {
    // An ended decoder that is still current is released (the engine stops)
    // before the owner hears of it, so that the owner may start the next stream
    // from the report. Checked and taken in one step: a decoder the owner
    // started meanwhile is not the one that ended.
    std::unique_ptr<WebRtcSession> session;
    std::shared_ptr<IpCameraVideoDecoder> ended;
    {
      std::lock_guard<std::mutex> guard(m_streamMutex);
      // If the owner has stopped A and started B, a late end report from A compares unequal: B and
      // the session stay, and the owner still hears of A's end. After a plain stop() the pointer
      // is null, so nothing is stopped twice.
      if (m_pDecoder.get() == decoder) {
        ended = std::move(m_pDecoder);
        session = std::move(m_pWebRTC);
      }
    }
    session.reset();
    if (ended) {
      ended->stop();
    }
  }
  // Reached with no lock held and, after an end, with the ended decoder no longer current, so a
  // startRtsp() from here is not refused on its account.
  if (m_streamStateCallback) {
    m_streamStateCallback(this, state, reason);
  }
}

// Only passes the report on. An ended session stays in m_pWebRTC, so startWebRTC() refuses until
// stop(), pauseStream() or the end of the current decoder removes it.
void IpCameraEngine::onWebRTCStateChanged(IpCameraVideoDecoderState state, IpCameraVideoDecoderEndReason reason) {
  VC_LOG(2, kTag, "onWebRTCStateChanged: %d, reason: %d", static_cast<int>(state), static_cast<int>(reason));
  if (m_streamStateCallback) {
    m_streamStateCallback(this, state, reason);
  }
}
