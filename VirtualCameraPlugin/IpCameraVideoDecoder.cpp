#include "IpCameraVideoDecoder.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "CameraDevice.h"
#include "LiveThreadCount.h"
#include "MfH264Dec.h"
#include "PreviewFrameMailbox.h"
#include "ProtocolRtspStartedData.h"
#include "host/PluginLog.h"
#include "media/ConvertingPictureWriter.h"
#include "media/FrameConverter.h"
#include "media/HwDecodeProbe.h"
#include "media/HwDecodeSelection.h"
#include "media/RtpStreamInput.h"
#include "media/SdpStreamDescription.h"
#include "media/StreamExtContent.h"
#include "media/StreamPacketGate.h"
#include "platform/gpu/GpuBackend.h"
#include "platform/sys/ThreadReaper.h"
#include "protocol/SdpFileFolder.h"

namespace {

constexpr const char* kTag = "IpCameraVideoDecoder";

// FFmpeg's NV12, the preview format of an ARM64 machine, and the 4:2:0 planes OpenH264 gives.
constexpr int kFormatNv12 = AV_PIX_FMT_NV12;
constexpr int kFormatI420 = AV_PIX_FMT_YUV420P;

// The preview is offered at most about twenty times a second.
constexpr auto kPreviewInterval = std::chrono::milliseconds(50);
// A read that brings no packet for this long ends the stream. libavformat's own "timeout" does not reach
// the RTP sockets behind an SDP file, so the decoder enforces it through the input's interrupt callback.
constexpr auto kReadTimeout = std::chrono::seconds(5);
// Packets decoded for this long without a picture end the stream: the camera would show nothing while the
// host and the phone believe it streams.
constexpr auto kNoPictureTimeout = std::chrono::seconds(3);

std::mutex g_supportedMediaFormatLock;
std::atomic<uint32_t> g_supportedMediaFormat{0};

struct FormatContextCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecContextFreer {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct DictionaryFreer {
  void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

// Our SDP file of the stream, when it has the shape we write; else the general demuxer reads the file.
std::optional<SdpStreamDescription> describeOwnStream(const std::string& path) {
  if (!ProtocolRtspStartedData::isSdpFilePath(path)) {
    return std::nullopt;
  }
  std::ifstream file(path, std::ios::binary);
  std::string text;
  text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  if (!file.good() && !file.eof()) {
    return std::nullopt;
  }
  return SdpStreamDescription::parse(text);
}

bool nativeMachineIsArm64() {
  utsname name{};
  return uname(&name) == 0 && std::strcmp(name.machine, "aarch64") == 0;
}

}  // namespace

// What one run of the decode thread holds. Members go in reverse order: packet and frames, the codec
// context, then the hardware device it used, the input last.
struct IpCameraVideoDecoder::DecodeResources {
  // Polled by libavformat on the decode thread while it waits for data.
  // A stop also ends the wait, so that a silent sender cannot keep the thread (and the plug-in's code)
  // alive for the rest of the time-out after its owner has let go.
  struct ReadWatch {
    platform::Clock* clock;
    const std::atomic<bool>* stopped;
    platform::Clock::time_point deadline;
    void rearm() { deadline = clock->now() + kReadTimeout; }
    static int expired(void* opaque) {
      const auto* watch = static_cast<const ReadWatch*>(opaque);
      return watch->stopped->load() || watch->clock->now() >= watch->deadline ? 1 : 0;
    }
  };
  ReadWatch readWatch;
  // One of the two inputs: the general demuxer, or the RTP packets of our own SDP file's stream.
  std::unique_ptr<AVFormatContext, FormatContextCloser> input;
  std::unique_ptr<RtpStreamInput> rtpInput;
  std::unique_ptr<HwDecodeSelection> hardware;
  std::unique_ptr<AVCodecContext, CodecContextFreer> codec;
  AVFramePtr swOriginFrame;
  AVFramePtr originFrame;
  std::unique_ptr<AVPacket, PacketFreer> packet;
  int streamIndex = -1;
};

std::shared_ptr<IpCameraVideoDecoder> IpCameraVideoDecoder::create(StateCallback stateCallback,
                                                                   FrameCallback frameCallback,
                                                                   bool isSupportStreamExtContent,
                                                                   Environment environment) {
  auto decoder = std::make_shared<IpCameraVideoDecoder>(PassKey{}, std::move(stateCallback), std::move(frameCallback),
                                                        isSupportStreamExtContent, std::move(environment));
  decoder->m_self = decoder;
  return decoder;
}

IpCameraVideoDecoder::IpCameraVideoDecoder(PassKey, StateCallback stateCallback, FrameCallback frameCallback,
                                           bool isSupportStreamExtContent, Environment environment)
    : m_isArm64(nativeMachineIsArm64()),
      m_stateCallback(std::move(stateCallback)),
      m_frameCallback(std::move(frameCallback)),
      isSupportStreamExtContent(isSupportStreamExtContent),
      m_clock(environment.clock != nullptr ? *environment.clock : platform::SteadyClock::instance()),
      m_pGpuBackend(environment.gpuBackend ? std::move(environment.gpuBackend) : platform::gpu::gpuBackend()) {
  std::lock_guard<std::mutex> lock(g_supportedMediaFormatLock);
  if (g_supportedMediaFormat.load() == 0) {
    prepareStreamsInBackground();
    uint32_t mask = 1;
    VC_LOG(2, kTag, "Supported H264");
    if (HwDecodeProbe(m_pGpuBackend).IsHardwareDecodeSupported(HwDecodeProbe::kCodecH265)) {
      VC_LOG(2, kTag, "Supported H265");
      mask |= 2;
    }
    g_supportedMediaFormat.store(mask);
  }
}

IpCameraVideoDecoder::~IpCameraVideoDecoder() {
  stop();
  if (m_decodeThreadHandle.joinable() && m_decodeThreadHandle.get_id() == std::this_thread::get_id()) {
    // The decode thread let go last, at its very end: nothing of this object is used after this, and
    // the reaper joins it once it has ended.
    LiveThreadCount::reaper().adoptCurrent(std::move(m_decodeThreadHandle));
    return;
  }
  if (m_decodeThreadHandle.joinable()) {
    m_decodeThreadHandle.join();
  }
  LiveThreadCount::reaper().reap();
}

void IpCameraVideoDecoder::prepareStreamsInBackground() {
  // The first decoder is made early (the window makes one for this mask): what every stream's start
  // needs once per process is set up now, off the path from the first stream's first packet to its first
  // picture. The thread is counted and hands itself to the reaper, so the plug-in's unload waits for it.
  // libsrtp's set-up runs here, on the caller's thread, before the host's other threads use the process's
  // libraries: run beside them it was reported as a race on memory the host's PipeWire check was reading.
  StreamPacketGate::prepareLibrary();
  struct Handle {
    std::mutex lock;  // held by the starter until the handle is stored
    std::thread thread;
  };
  auto handle = std::make_shared<Handle>();
  std::lock_guard<std::mutex> stored(handle->lock);
  handle->thread = std::thread([handle] {
    const LiveThreadCount::Scope counted;
    MfH264Dec::codec();
    std::thread self;
    {
      std::lock_guard<std::mutex> taken(handle->lock);
      self = std::move(handle->thread);
    }
    LiveThreadCount::reaper().adoptCurrent(std::move(self));
  });
}

uint32_t IpCameraVideoDecoder::supportedMediaFormat() { return g_supportedMediaFormat.load(); }

std::string IpCameraVideoDecoder::url() const {
  std::lock_guard<std::mutex> lock(m_paramLock);
  return m_url;
}

bool IpCameraVideoDecoder::start(const char* url, int32_t width, int32_t height, int32_t format, CameraDevice* device) {
  const IpCameraVideoDecoderState current = m_state.load();
  if (current != DECODER_STATE_IDLE) {
    VC_LOG(3, kTag, "start in wrong state %d.", current);
    return false;
  }
  if (url == nullptr || url[0] == '\0') {
    VC_LOG(3, kTag, "start with invalid url: %s.", url == nullptr ? "(null)" : url);
    return false;
  }
  if (width < 1 || height < 1) {
    VC_LOG(3, kTag, "start with invalid size: %d x %d.", width, height);
    return false;
  }
  VC_LOG(3, kTag, "start with url: %s, size: %d x %d, format: %d.", url, width, height, format);
  {
    std::lock_guard<std::mutex> lock(m_paramLock);
    m_frameRate = 0;
    m_url = url;
  }
  changeParameter(width, height, format, device);

  std::shared_ptr<IpCameraVideoDecoder> self = m_self.lock();
  m_state.store(DECODER_STATE_STARTING);
  reportState(DECODER_STATE_STARTING, END_REASON_NONE);
  // The push thread first: the decode thread joins it at its end, however soon that comes.
  m_pushThreadHandle = std::thread([self] { self->pushDataProcess(); });
  // The decode thread may hold the last reference and end detached: it is counted until its last use
  // of our code, so that the plug-in's unload can wait for it.
  m_decodeThreadHandle = std::thread([self]() mutable {
    const LiveThreadCount::Scope counted;
    const std::shared_ptr<IpCameraVideoDecoder> owned = std::move(self);
    owned->decodeProcess();
  });
  return true;
}

bool IpCameraVideoDecoder::changeParameter(int32_t width, int32_t height, int32_t format, CameraDevice* device) {
  if (width < 1 || height < 1) {
    VC_LOG(3, kTag, "start with invalid size: %d x %d.", width, height);
    return false;
  }
  VC_LOG(3, kTag, "changeParameter with size: %d x %d, format: %d.", width, height, format);
  std::lock_guard<std::mutex> lock(m_paramLock);
  m_width = width;
  m_height = height;
  m_format = format;
  m_pCameraDevice = device;
  m_hasCameraDevice.store(device != nullptr);
  m_paramsChanged.store(true);
  return true;
}

void IpCameraVideoDecoder::clearCameraDevice() {
  // Deliveries happen under this lock, so none is under way when it is released.
  std::lock_guard<std::mutex> lock(m_paramLock);
  m_pCameraDevice = nullptr;
  m_hasCameraDevice.store(false);
  m_paramsChanged.store(true);
}

void IpCameraVideoDecoder::stop() {
  m_stopped.store(true);
  clearCameraDevice();
  {
    std::lock_guard<std::recursive_mutex> lock(m_stateCallbackLock);
    m_stateCallback = nullptr;
  }
  std::lock_guard<std::mutex> lock(m_frameCallbackLock);
  m_frameCallback = nullptr;
}

void IpCameraVideoDecoder::reportState(IpCameraVideoDecoderState state, IpCameraVideoDecoderEndReason reason) {
  // Held across the call, so that stop returns only when no report is running on another thread.
  std::lock_guard<std::recursive_mutex> lock(m_stateCallbackLock);
  if (m_stateCallback) {
    // The owner may stop and let go of us from within the call; keep the callable alive for its run.
    StateCallback callback = m_stateCallback;
    callback(this, state, reason);
  }
}

bool IpCameraVideoDecoder::wantsVideo() const { return m_decodeForPreview.load() || m_hasCameraDevice.load(); }

void IpCameraVideoDecoder::decodeProcess() {
  DecodeResources resources;
  resources.readWatch.clock = &m_clock;
  resources.readWatch.stopped = &m_stopped;
  const IpCameraVideoDecoderEndReason reason = runDecode(resources);
  VC_LOG(2, kTag, "decodeProcess: finished. Reason: %d", reason);
  resources.packet.reset();
  resources.originFrame.reset();
  resources.swOriginFrame.reset();
  resources.codec.reset();
  resources.hardware.reset();
  resources.rtpInput.reset();
  resources.input.reset();
  avformat_network_deinit();
  m_state.store(DECODER_STATE_STOPPED);

  // End the push thread before the report, so that no frame reaches the preview after it (the frames
  // still waiting go with the stream).
  m_handOff.stop();
  if (m_pushThreadHandle.joinable()) {
    m_pushThreadHandle.join();
  }
  removeStreamFile();
  reportState(DECODER_STATE_STOPPED, reason);
}

IpCameraVideoDecoderEndReason IpCameraVideoDecoder::runDecode(DecodeResources& r) {
  VC_LOG(2, kTag, "decodeProcess, avcodec_version: %d", static_cast<int>(avcodec_version()));
  avformat_network_init();

  const AVCodec* decoder = nullptr;
  const AVCodecParameters* parameters = nullptr;
  FrameConverter::StreamInfo streamInfo{};
  const IpCameraVideoDecoderEndReason opened = openInput(r, decoder, parameters, streamInfo);
  if (opened != END_REASON_NONE) {
    return opened;
  }
  m_streamInfo = streamInfo;

  r.hardware = std::make_unique<HwDecodeSelection>(m_pGpuBackend);
  const std::vector<HwDecodeSelection::HwConfig> configs = r.hardware->collectHwConfigs(decoder);
  r.codec.reset(avcodec_alloc_context3(decoder));
  if (!r.codec) {
    VC_LOG(3, kTag, "decodeProcess: Could not open codec.");
    return END_REASON_CODEC;
  }
  r.codec->err_recognition |= AV_EF_EXPLODE;
  r.codec->flags2 |= AV_CODEC_FLAG2_FAST;
  avcodec_parameters_to_context(r.codec.get(), parameters);

  // Hardware decoding where the adapter confirms the codec, else the H.264 decoder transform: FFmpeg's
  // software decoders are never chosen.
  if (!r.hardware->setupHwDecoding(r.codec.get(), configs)) {
    VC_LOG(3, kTag, "use custom mf_h264_decoder");
    decoder = MfH264Dec::codec();
    r.codec.reset(decoder != nullptr ? avcodec_alloc_context3(decoder) : nullptr);
    if (!r.codec) {
      VC_LOG(3, kTag, "decodeProcess: Could not open codec.");
      return END_REASON_CODEC;
    }
    avcodec_parameters_to_context(r.codec.get(), parameters);
    // A live source: the newest picture now rather than every picture one packet late.
    r.codec->flags |= AV_CODEC_FLAG_LOW_DELAY;
  }

  r.swOriginFrame.reset(av_frame_alloc());
  if (!r.swOriginFrame) {
    VC_LOG(3, kTag, "decodeProcess: Could not allocate the pSwOriginFrame");
    return END_REASON_NO_MEMORY;
  }
  if (avcodec_open2(r.codec.get(), decoder, nullptr) < 0) {
    VC_LOG(3, kTag, "decodeProcess: Could not open codec.");
    return END_REASON_CODEC;
  }
  VC_LOG(2, kTag, "decodeProcess, pCodecCtx pix_fmt=%d, width=%d, height = %d", r.codec->pix_fmt, r.codec->width,
         r.codec->height);
  r.originFrame.reset(av_frame_alloc());
  if (!r.originFrame) {
    VC_LOG(3, kTag, "decodeProcess: Could not allocate the pOriginFrame");
    return END_REASON_NO_MEMORY;
  }
  r.packet.reset(av_packet_alloc());
  if (!r.packet) {
    VC_LOG(3, kTag, "decodeProcess: Could not allocate the video AVPacket");
    return END_REASON_NO_MEMORY;
  }

  m_state.store(DECODER_STATE_RUNNING);
  reportState(DECODER_STATE_RUNNING, END_REASON_NONE);

  AVPacket* packet = r.packet.get();
  // Set by the first packet decoded after a picture, cleared (to never) by a picture.
  constexpr platform::Clock::time_point kNever = platform::Clock::time_point::max();
  platform::Clock::time_point pictureDue = kNever;
  for (;;) {
    r.readWatch.rearm();
    const int read = r.rtpInput ? r.rtpInput->read(packet) : av_read_frame(r.input.get(), packet);
    if (read < 0) {
      VC_LOG(3, kTag, "decodeProcess av_read_frame failed %d, m_stopped %d.", read, m_stopped.load() ? 1 : 0);
      VC_LOG(3, kTag, "decodeProcess avReadFrameRet %d.", read);
      return m_stopped.load() ? END_REASON_STOPPED : END_REASON_READ;
    }
    bool usable = !m_stopped.load() && packet->stream_index == r.streamIndex;
    if (usable && isSupportStreamExtContent) {
      usable =
          av_packet_make_writable(packet) >= 0 &&
          StreamExtContent::apply(packet->data, static_cast<size_t>(packet->size)) != StreamExtContent::Verdict::Drop;
    }
    if (usable) {
      const platform::Clock::time_point now = m_clock.now();
      if (pictureDue == kNever) {
        pictureDue = now + kNoPictureTimeout;
      } else if (now >= pictureDue) {
        VC_LOG(3, kTag, "decodeProcess: no picture decoded for %d ms of packets.",
               static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kNoPictureTimeout).count()));
        return END_REASON_STREAM_END;
      }
      // Decoded even while nobody takes pictures and the preview is hidden (then nothing is handed on, so
      // nothing is converted): a consumer or the preview that comes gets the current picture with the next
      // packet, instead of after the pictures back to the last key frame were decoded (about 8 ms each at
      // 1080p, so a whole second's worth late in a GOP).
      bool pictured = false;
      if (const IpCameraVideoDecoderEndReason failed = decodePacket(r, packet, wantsVideo(), pictured);
          failed != END_REASON_NONE) {
        return failed;
      }
      if (pictured) {
        pictureDue = kNever;
      }
    }
    av_packet_unref(packet);
    if (m_stopped.load()) {
      return END_REASON_STOPPED;
    }
  }
}

IpCameraVideoDecoderEndReason IpCameraVideoDecoder::decodePacket(DecodeResources& r, AVPacket* packet, bool handOn,
                                                                 bool& pictured) {
  const int sent = avcodec_send_packet(r.codec.get(), packet);
  av_packet_unref(packet);
  if (sent < 0) {
    VC_LOG(3, kTag, "decodeProcess Error avcodec_send_packet: %d", sent);
    return END_REASON_NONE;
  }
  // Take every frame the packet completed: one left behind would make the decoder refuse the next packet.
  // The newest one wins in the hand-off anyway.
  for (int received = 0;; ++received) {
    const int got = avcodec_receive_frame(r.codec.get(), r.originFrame.get());
    if (got < 0) {
      if (received == 0 && handOn) {
        VC_LOG(3, kTag, "decodeProcess Error avcodec_receive_frame: %d", got);
      }
      return END_REASON_NONE;
    }
    pictured = true;
    if (!handOn) {
      av_frame_unref(r.originFrame.get());
      continue;
    }
    AVFramePtr* handed = &r.originFrame;
    if (r.hardware->isHardwareFrame(r.originFrame.get())) {
      const bool changed = m_paramsChanged.load();
      int wantedFormat;
      {
        std::lock_guard<std::mutex> lock(m_paramLock);
        wantedFormat = m_format;
      }
      const int transferred =
          r.hardware->transferToSystem(r.originFrame.get(), r.swOriginFrame.get(), changed, wantedFormat);
      av_frame_unref(r.originFrame.get());
      if (transferred < 0) {
        av_frame_unref(r.swOriginFrame.get());
        continue;
      }
      handed = &r.swOriginFrame;
    }
    AVFramePtr fresh(av_frame_alloc());
    if (!fresh) {
      VC_LOG(3, kTag, "decodeProcess: Could not allocate the pOriginFrame");
      return END_REASON_NO_MEMORY;
    }
    std::swap(*handed, fresh);
    m_handOff.push(std::move(fresh));
    m_handedOffFrames.fetch_add(1);
  }
}

IpCameraVideoDecoderEndReason IpCameraVideoDecoder::openInput(DecodeResources& r, const AVCodec*& decoder,
                                                              const AVCodecParameters*& parameters,
                                                              FrameConverter::StreamInfo& streamInfo) {
  r.readWatch.rearm();
  if (const std::optional<SdpStreamDescription> own = describeOwnStream(m_url)) {
    // Our own stream: its packets straight from the port, each access unit as soon as it is complete.
    const AVIOInterruptCB interrupt{&DecodeResources::ReadWatch::expired, &r.readWatch};
    int error = 0;
    r.rtpInput = RtpStreamInput::open(*own, interrupt, &error);
    if (!r.rtpInput) {
      VC_LOG(3, kTag, "decodeProcess, Couldn't open input stream %d.", error);
      return END_REASON_INPUT;
    }
    VC_LOG(2, kTag, "decodeProcess: receiving the stream's RTP packets on port %d.", static_cast<int>(own->port));
    parameters = &r.rtpInput->codecParameters();
    decoder = avcodec_find_decoder(parameters->codec_id);
    if (decoder == nullptr) {
      VC_LOG(3, kTag, "decodeProcess: Codec not found.");
      return END_REASON_CODEC;
    }
    r.streamIndex = 0;
    streamInfo = FrameConverter::StreamInfo{AVRational{1, 90000}, AVRational{0, 1}};
    return END_REASON_NONE;
  }

  AVDictionary* rawOptions = nullptr;
  av_dict_set(&rawOptions, "timeout", "5000000", 0);  // microseconds
  av_dict_set(&rawOptions, "max_delay", "1000", 0);   // microseconds of demuxing delay
  av_dict_set(&rawOptions, "protocol_whitelist", "file,http,https,rtp,udp,tcp,tls", 0);
  if (ProtocolRtspStartedData::isSdpFilePath(m_url)) {
    // The SDP file already describes the stream: probing it would only queue a backlog of packets that
    // then drains slowly at the start, at every frame's cost.
    av_dict_set(&rawOptions, "probesize", "32", 0);
    av_dict_set(&rawOptions, "analyzeduration", "0", 0);
  }
  std::unique_ptr<AVDictionary, DictionaryFreer> options(rawOptions);
  AVFormatContext* input = avformat_alloc_context();
  if (input == nullptr) {
    VC_LOG(3, kTag, "decodeProcess, Couldn't open input stream %d.", AVERROR(ENOMEM));
    return END_REASON_INPUT;
  }
  r.readWatch.rearm();
  input->interrupt_callback.callback = &DecodeResources::ReadWatch::expired;
  input->interrupt_callback.opaque = &r.readWatch;
  AVDictionary* openOptions = options.release();
  const int opened = avformat_open_input(&input, m_url.c_str(), nullptr, &openOptions);
  options.reset(openOptions);
  if (opened < 0) {
    VC_LOG(3, kTag, "decodeProcess, Couldn't open input stream %d.", opened);
    return END_REASON_INPUT;
  }
  r.input.reset(input);
  VC_LOG(2, kTag, "decodeProcess: opening input stream.");
  r.readWatch.rearm();

  if (avformat_find_stream_info(r.input.get(), nullptr) < 0) {
    VC_LOG(3, kTag, "decodeProcess Cannot find input stream information.");
    return END_REASON_INPUT;
  }
  r.streamIndex = av_find_best_stream(r.input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (r.streamIndex == AVERROR_DECODER_NOT_FOUND || (r.streamIndex >= 0 && decoder == nullptr)) {
    VC_LOG(3, kTag, "decodeProcess: Codec not found.");
    return END_REASON_CODEC;
  }
  if (r.streamIndex < 0) {
    VC_LOG(3, kTag, "decodeProcess: Couldn't find stream information.");
    return END_REASON_INPUT;
  }
  const AVStream* stream = r.input->streams[r.streamIndex];
  parameters = stream->codecpar;
  streamInfo = FrameConverter::streamInfo(*stream);
  return END_REASON_NONE;
}

void IpCameraVideoDecoder::pushDataProcess() {
  std::unique_ptr<FrameConverter> converter;
  std::unique_ptr<FrameConverter> previewConverter;
  int builtWidth = 0;
  int builtHeight = 0;
  int builtFormat = -1;
  CameraDevice* device = nullptr;
  std::optional<platform::Clock::time_point> lastPreview;
  AVFramePtr converted(av_frame_alloc());
  AVFramePtr previewFrame(av_frame_alloc());
  std::vector<uint8_t> packed;
  if (!converted || !previewFrame) {
    VC_LOG(3, kTag, "pushDataProcess: Could not allocate the output frames");
  }

  for (;;) {
    // Null once the decode loop has ended.
    const AVFramePtr taken = m_handOff.pop();
    if (!taken) {
      return;
    }
    if (!converted || !previewFrame) {
      continue;
    }
    const AVFrame& source = *taken;

    if (m_paramsChanged.load()) {
      std::lock_guard<std::mutex> lock(m_paramLock);
      // Built only here, from the first frame after a change of the target.
      if (!converter || builtWidth != m_width || builtHeight != m_height || builtFormat != m_format) {
        builtWidth = m_width;
        builtHeight = m_height;
        builtFormat = m_format;
        converter = FrameConverter::build(source.width, source.height, source.format, m_streamInfo, builtWidth,
                                          builtHeight, builtFormat);
        VC_LOG(3, kTag,
               "decodeProcess create filterwith src size: %d x %d, format: %d; dest size: %d x %d, format: %d.",
               source.width, source.height, source.format, builtWidth, builtHeight, builtFormat);
        previewConverter.reset();
        if (m_isArm64) {
          previewConverter = FrameConverter::build(source.width, source.height, source.format, m_streamInfo, builtWidth,
                                                   builtHeight, kFormatNv12);
        }
      }
      device = m_pCameraDevice;
      m_paramsChanged.store(false);
    }
    if (!converter) {
      continue;
    }
    const platform::Clock::time_point now = m_clock.now();
    const bool previewDue = (!lastPreview || now - *lastPreview > kPreviewInterval) && wantsPreview();
    // The preview draws the decoder's own 4:2:0 picture as it is: it needs no converted picture then.
    const bool previewTakesSource = source.format == kFormatNv12 || (!m_isArm64 && source.format == kFormatI420);
    bool delivered = false;
    if (device != nullptr && (!previewDue || previewTakesSource) && converter->convertsDirectly(source)) {
      // Nothing else needs the converted picture: it is converted straight into the camera's buffer.
      ConvertingPictureWriter writer(*converter, source);
      delivered = deliverThrough(device, writer) != platform::vcam::kNoInterface;
    }
    const bool cameraNeedsConverted = device != nullptr && !delivered;
    if (cameraNeedsConverted || (previewDue && !previewTakesSource)) {
      if (converter->convert(source, *converted) < 0) {
        continue;
      }
      if (cameraNeedsConverted) {
        deliver(device, *converted, packed);
      }
    }

    if (previewDue) {
      AVFrame* offered = previewTakesSource ? taken.get() : converted.get();
      if (!previewTakesSource && m_isArm64 && converted->format != kFormatNv12) {
        // The preview of an ARM64 machine takes NV12 only.
        offered =
            previewConverter && previewConverter->convert(source, *previewFrame) >= 0 ? previewFrame.get() : nullptr;
      }
      if (offered != nullptr) {
        offerPreview(offered);
        lastPreview = now;
      }
    }
    av_frame_unref(converted.get());
    av_frame_unref(previewFrame.get());
  }
}

int32_t IpCameraVideoDecoder::deliverThrough(CameraDevice* device, platform::vcam::PictureWriter& writer) {
  // Under the lock, so that the owner's clearing of the device waits for a delivery under way.
  std::lock_guard<std::mutex> lock(m_paramLock);
  return m_pCameraDevice == device ? device->deliverPicture(writer) : platform::vcam::kNotReady;
}

void IpCameraVideoDecoder::deliver(CameraDevice* device, const AVFrame& picture, std::vector<uint8_t>& packed) {
  // Under the lock, so that the owner's clearing of the device waits for a delivery under way.
  std::lock_guard<std::mutex> lock(m_paramLock);
  if (m_pCameraDevice == device) {
    device->deliverConverted(picture, packed);
  }
}

bool IpCameraVideoDecoder::wantsPreview() {
  std::lock_guard<std::mutex> lock(m_frameCallbackLock);
  return static_cast<bool>(m_frameCallback);
}

void IpCameraVideoDecoder::offerPreview(AVFrame* frame) {
  std::lock_guard<std::mutex> lock(m_frameCallbackLock);
  if (m_frameCallback) {
    m_frameCallback(frame);
  }
}

void IpCameraVideoDecoder::removeStreamFile() const {
  // Only an SDP file of ours: the location may be a URL or a path that came from the phone.
  SdpFileFolder::remove(m_url);
}
