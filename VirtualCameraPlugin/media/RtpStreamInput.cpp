#include "RtpStreamInput.h"

#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace {

// The largest UDP payload: the socket never cuts a datagram short.
constexpr int kMaxDatagram = 65507;

struct DictionaryFreer {
  void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

}  // namespace

std::unique_ptr<RtpStreamInput> RtpStreamInput::open(const SdpStreamDescription& description,
                                                     const AVIOInterruptCB& interrupt, int* error) {
  const bool secure = !description.cryptoSuite.empty();
  const std::string port = std::to_string(description.port);
  // As the SDP demuxer opens it: listen on the port (and the next for RTCP), take packets from any source.
  const std::string url = std::string(secure ? "srtp://" : "rtp://") + description.address + ":" + port +
                          "?localport=" + port + "&connect=0&write_to_source=0";
  AVDictionary* rawOptions = nullptr;
  av_dict_set(&rawOptions, "protocol_whitelist", "srtp,rtp,udp", 0);
  av_dict_set(&rawOptions, "pkt_size", std::to_string(kMaxDatagram).c_str(), 0);
  if (secure) {
    av_dict_set(&rawOptions, "srtp_in_suite", description.cryptoSuite.c_str(), 0);
    av_dict_set(&rawOptions, "srtp_in_params", description.cryptoParams.c_str(), 0);
  }
  std::unique_ptr<AVDictionary, DictionaryFreer> options(rawOptions);

  AVCodecParameters* parameters = avcodec_parameters_alloc();
  if (parameters == nullptr) {
    if (error != nullptr) {
      *error = AVERROR(ENOMEM);
    }
    return nullptr;
  }
  parameters->codec_type = AVMEDIA_TYPE_VIDEO;
  parameters->codec_id = description.codec == SdpStreamDescription::Codec::H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
  const size_t extradataSize = description.parameterSets.size();
  parameters->extradata = static_cast<uint8_t*>(av_mallocz(extradataSize + AV_INPUT_BUFFER_PADDING_SIZE));
  if (parameters->extradata == nullptr) {
    avcodec_parameters_free(&parameters);
    if (error != nullptr) {
      *error = AVERROR(ENOMEM);
    }
    return nullptr;
  }
  std::memcpy(parameters->extradata, description.parameterSets.data(), extradataSize);
  parameters->extradata_size = static_cast<int>(extradataSize);

  AVIOContext* io = nullptr;
  AVDictionary* openOptions = options.release();
  // Opened for writing too, as the SDP demuxer opens it: only then does a partial read take each datagram
  // straight into our buffer, whole, instead of through the context's buffer, which the SRTP protocol sizes
  // for datagrams of at most about 1500 bytes.
  const int opened = avio_open2(&io, url.c_str(), AVIO_FLAG_READ_WRITE, &interrupt, &openOptions);
  options.reset(openOptions);
  if (opened < 0) {
    avcodec_parameters_free(&parameters);
    if (error != nullptr) {
      *error = opened;
    }
    return nullptr;
  }
  return std::unique_ptr<RtpStreamInput>(new RtpStreamInput(io, parameters, description));
}

RtpStreamInput::RtpStreamInput(AVIOContext* io, AVCodecParameters* parameters, const SdpStreamDescription& description)
    : m_io(io),
      m_parameters(parameters),
      m_depacketizer(description.codec, description.payloadType),
      m_datagram(kMaxDatagram) {}

RtpStreamInput::~RtpStreamInput() {
  avio_closep(&m_io);
  avcodec_parameters_free(&m_parameters);
}

int RtpStreamInput::read(AVPacket* packet) {
  for (;;) {
    if (std::optional<RtpDepacketizer::AccessUnit> unit = m_depacketizer.pop()) {
      const int made = av_new_packet(packet, static_cast<int>(unit->bytes.size()));
      if (made < 0) {
        return made;
      }
      std::memcpy(packet->data, unit->bytes.data(), unit->bytes.size());
      packet->pts = unit->timestamp;
      packet->dts = unit->timestamp;
      packet->stream_index = 0;
      if (unit->key) {
        packet->flags |= AV_PKT_FLAG_KEY;
      }
      return 0;
    }
    // One datagram a call: the protocol is packet-based.
    const int size = avio_read_partial(m_io, m_datagram.data(), static_cast<int>(m_datagram.size()));
    if (size < 0) {
      return size;
    }
    if (size == 0) {
      if (avio_feof(m_io) != 0) {
        return m_io->error < 0 ? m_io->error : AVERROR_EOF;
      }
      continue;
    }
    m_depacketizer.push(m_datagram.data(), static_cast<size_t>(size));
  }
}
