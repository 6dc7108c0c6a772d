#include "SrtpStreamer.h"

#include <algorithm>

#include "FrameStamp.h"
#include "ParameterSets.h"
#include "PatternPainter.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace vcamphone {

namespace {

// Payload types of the plug-in's SDP file: 96 for H.264, 98 for H.265.
constexpr int kPayloadTypeH264 = 96;
constexpr int kPayloadTypeH265 = 98;
constexpr AVRational kRtpTimeBase{1, 90000};

}  // namespace

bool SrtpStreamer::checkSource(const Settings& settings, std::string* error) {
  if (settings.source.empty()) {
    return true;
  }
  std::string why;
  // Only our own line about it: libav's would come first and say less.
  const int level = av_log_get_level();
  av_log_set_level(AV_LOG_QUIET);
  const bool opened = MediaSource::open(settings.source, settings.width, settings.height, &why) != nullptr;
  av_log_set_level(level);
  if (opened) {
    return true;
  }
  *error = "cannot open the source " + settings.source + ": " + why + "; check --source";
  return false;
}

SrtpStreamer::SrtpStreamer(Settings settings) : m_settings(std::move(settings)) {}

SrtpStreamer::~SrtpStreamer() { stop(); }

bool SrtpStreamer::canEncodeH265() const { return avcodec_find_encoder_by_name("libx265") != nullptr; }

void SrtpStreamer::setLook(const CameraLook& look) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_look = look;
}

void SrtpStreamer::pauseSending(std::chrono::milliseconds duration) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_quiet.sleepFor(duration);
  m_wake.notify_all();
}

void SrtpStreamer::dropSending() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_quiet.forever();
  m_wake.notify_all();
}

bool SrtpStreamer::start(const std::string& address, uint16_t port, const std::string& keyBase64, bool h265,
                         StreamInfo* info, std::string* error) {
  stop();
  const char* encoderName = h265 ? "libx265" : "libx264";
  const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
  if (codec == nullptr) {
    *error = std::string("no ") + encoderName + " encoder in this FFmpeg";
    return false;
  }
  CodecContextPtr encoder(avcodec_alloc_context3(codec));
  if (!encoder) {
    *error = "cannot allocate the encoder";
    return false;
  }
  encoder->width = m_settings.width;
  encoder->height = m_settings.height;
  encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  encoder->time_base = AVRational{1, m_settings.fps};
  encoder->framerate = AVRational{m_settings.fps, 1};
  // By default a key frame every second: a receiver that joins late waits little.
  encoder->gop_size = m_settings.keyFrameInterval > 0 ? m_settings.keyFrameInterval : m_settings.fps;
  encoder->max_b_frames = 0;
  encoder->bit_rate = m_settings.bitRate;
  Dictionary encoderOptions;
  // A phone's hardware encoder hands a frame on within a few milliseconds; the fastest preset with a few
  // slice threads comes closest, so the receiver's latency is what a test measures.
  encoderOptions.set("preset", "ultrafast");
  encoderOptions.set("tune", "zerolatency");
  if (!m_settings.inBandParameterSets) {
    encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  if (h265) {
    encoderOptions.set("x265-params",
                       m_settings.inBandParameterSets ? "log-level=error:repeat-headers=1" : "log-level=error");
  } else {
    encoder->thread_count = 4;  // x264's sliced threads: four slices, each frame out at once
    encoderOptions.set("profile", m_settings.profile.c_str());
    encoderOptions.set("forced-idr", "1");
    if (m_settings.keyFrameInterval > 0) {
      encoderOptions.set("sc_threshold", "0");  // no extra key frame at a change of scene
    }
  }
  // By default the parameter sets travel in every key frame (no global header): a receiver may start at any
  // key frame.
  int result = avcodec_open2(encoder.get(), codec, encoderOptions.address());
  if (result < 0) {
    *error = std::string("cannot open ") + encoderName + ": " + ffmpegError(result);
    return false;
  }

  FramePtr frame(av_frame_alloc());
  PacketPtr first(av_packet_alloc());
  if (!frame || !first) {
    *error = "out of memory";
    return false;
  }
  frame->width = m_settings.width;
  frame->height = m_settings.height;
  frame->format = AV_PIX_FMT_YUV420P;
  if ((result = av_frame_get_buffer(frame.get(), 0)) < 0) {
    *error = "cannot allocate a frame: " + ffmpegError(result);
    return false;
  }
  CameraLook look;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    look = m_look;
  }
  if (!m_settings.source.empty()) {
    m_source = MediaSource::open(m_settings.source, m_settings.width, m_settings.height, error,
                                 MediaSource::stampRows(m_settings.width));
    if (!m_source) {
      return false;
    }
  }
  paint(frame.get(), 0, look);
  const std::optional<FrameStamp::Value> firstStamp = FrameStamp::read(*frame);
  m_firstStampUs = firstStamp ? firstStamp->sendTimeUs : FrameStamp::nowUs();
  frame->pts = 0;
  if ((result = avcodec_send_frame(encoder.get(), frame.get())) < 0 ||
      (result = avcodec_receive_packet(encoder.get(), first.get())) < 0) {
    *error = std::string("the encoder gave no first frame: ") + ffmpegError(result);
    return false;
  }

  const std::string url = "srtp://" + address + ":" + std::to_string(port);
  AVFormatContext* rawOutput = nullptr;
  result = avformat_alloc_output_context2(&rawOutput, nullptr, "rtp", url.c_str());
  if (result < 0 || rawOutput == nullptr) {
    *error = "cannot make the RTP muxer: " + ffmpegError(result);
    return false;
  }
  OutputContextPtr output(rawOutput);
  AVStream* stream = avformat_new_stream(output.get(), nullptr);
  if (stream == nullptr || avcodec_parameters_from_context(stream->codecpar, encoder.get()) < 0) {
    *error = "cannot describe the RTP stream";
    return false;
  }
  stream->time_base = kRtpTimeBase;
  Dictionary ioOptions;
  ioOptions.set("srtp_out_suite", "AES_CM_128_HMAC_SHA1_80");
  ioOptions.set("srtp_out_params", keyBase64.c_str());
  // UDP writes do not block, so the I/O needs no interrupt callback.
  if ((result = avio_open2(&output->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, ioOptions.address())) < 0) {
    *error = "cannot open " + url + ": " + ffmpegError(result);
    return false;
  }
  Dictionary muxOptions;
  muxOptions.set("payload_type", std::to_string(h265 ? kPayloadTypeH265 : kPayloadTypeH264).c_str());
  if ((result = avformat_write_header(output.get(), muxOptions.address())) < 0) {
    *error = "cannot start the RTP stream: " + ffmpegError(result);
    return false;
  }

  info->mediaFormat = h265 ? 2 : 1;
  info->width = m_settings.width;
  info->height = m_settings.height;
  // With a global header the encoder's extradata (Annex B) holds them, else the first access unit.
  const bool global = !m_settings.inBandParameterSets && encoder->extradata_size > 0;
  const uint8_t* setsBytes = global ? encoder->extradata : first->data;
  const int setsSize = global ? encoder->extradata_size : first->size;
  info->parametersSet = ParameterSets::fromAccessUnit(
      std::string_view(reinterpret_cast<const char*>(setsBytes), static_cast<size_t>(setsSize)), h265);

  m_encoder = std::move(encoder);
  m_output = std::move(output);
  m_frame = std::move(frame);
  m_firstPacket = std::move(first);
  m_framesSent = 0;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_stopping = false;
    m_quiet.clear();
  }
  m_thread = std::thread([this] { run(); });
  return true;
}

void SrtpStreamer::stop() {
  if (!m_thread.joinable()) {
    return;
  }
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_stopping = true;
    m_wake.notify_all();
  }
  m_thread.join();
  if (m_output) {
    av_write_trailer(m_output.get());
  }
  m_output.reset();
  m_encoder.reset();
  m_frame.reset();
  m_firstPacket.reset();
  m_source.reset();
}

bool SrtpStreamer::paint(AVFrame* frame, uint32_t frameNumber, const CameraLook& look) {
  if (m_source && m_source->next(frame)) {
    return FrameStamp::write(*frame, FrameStamp::Value{frameNumber, FrameStamp::nowUs()});
  }
  // Without a source, or after a camera ended: the pattern keeps the stream alive and visibly different.
  return PatternPainter::paint(frame, frameNumber, look);
}

bool SrtpStreamer::writePacket(AVPacket* packet) {
  av_packet_rescale_ts(packet, m_encoder->time_base, m_output->streams[0]->time_base);
  packet->stream_index = 0;
  // A lost datagram is a lost datagram: write errors do not end the stream.
  av_write_frame(m_output.get(), packet);
  return true;
}

bool SrtpStreamer::encodeAndSend(AVFrame* frame) {
  if (avcodec_send_frame(m_encoder.get(), frame) < 0) {
    return false;
  }
  PacketPtr packet(av_packet_alloc());
  while (packet && avcodec_receive_packet(m_encoder.get(), packet.get()) == 0) {
    writePacket(packet.get());
    av_packet_unref(packet.get());
  }
  return true;
}

void SrtpStreamer::run() {
  const auto frameDuration = std::chrono::nanoseconds(1000000000LL / m_settings.fps);
  const Clock::time_point begin = Clock::now();
  writePacket(m_firstPacket.get());
  if (m_firstPacketLagUs == 0) {
    m_firstPacketLagUs = std::max<uint64_t>(1, FrameStamp::nowUs() - m_firstStampUs);
  }
  m_framesSent = 1;
  int64_t frameNumber = 1;
  bool keyFrameNext = false;
  for (;;) {
    CameraLook look;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      const Clock::time_point due = begin + frameDuration * frameNumber;
      m_wake.wait_until(lock, due, [&] { return m_stopping; });
      if (m_stopping) {
        return;
      }
      if (m_quiet.waitOut(lock, m_wake, [&] { return m_stopping; })) {
        if (m_stopping) {
          return;
        }
        // Back after a gap: time stamps follow the clock, and a key frame lets the receiver resync.
        frameNumber = std::max<int64_t>(frameNumber, (Clock::now() - begin) / frameDuration);
        keyFrameNext = true;
        continue;
      }
      look = m_look;
    }
    if (av_frame_make_writable(m_frame.get()) < 0) {
      return;
    }
    paint(m_frame.get(), static_cast<uint32_t>(frameNumber), look);
    m_frame->pts = frameNumber;
    m_frame->pict_type = keyFrameNext ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    keyFrameNext = false;
    if (!encodeAndSend(m_frame.get())) {
      return;
    }
    ++m_framesSent;
    ++frameNumber;
  }
}

}  // namespace vcamphone
