/*
 * Receives a video stream over UDP and hands it out as FFmpeg packets. open makes the gate, the
 * sockets and the codec parameters in that order and gives up when one the stream needs cannot be
 * had. read drives the rest: it takes a finished access unit from the depacketizer or, if there is
 * none, has receive wait for a datagram, put it through the gate and push it. Both sockets share
 * the buffer m_datagram, so a datagram must be used up before the next is received.
 */
#include "RtpStreamInput.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

#include "HeldStreamPorts.h"
#include "host/PluginLog.h"

namespace {

constexpr const char* kTag = "RtpStreamInput";
// Room for the largest UDP payload and one byte more, so that a longer datagram shows as cut.
constexpr size_t kDatagramRoom = 65536;
// How often a wait for data looks at the interrupt callback.
constexpr int kPollSliceMs = 50;

// The whole block that starts with 127 counts as loopback, not just the usual address.
bool isLoopback(in_addr address) { return (ntohl(address.s_addr) >> 24) == 127; }

StreamSocket bindStreamPort(in_addr address, uint16_t port, int* error) {
  StreamSocket socket = StreamSocket::bind(address, port, error);
  // AVERROR turns the system's error number into FFmpeg's negative form, which is what open
  // reports.
  if (!socket.valid() && error != nullptr) {
    *error = AVERROR(*error);
  }
  return socket;
}

// The caller owns the result and must release it with avcodec_parameters_free, which frees the
// extradata too.
AVCodecParameters* makeParameters(const SdpStreamDescription& description) {
  AVCodecParameters* parameters = avcodec_parameters_alloc();
  if (parameters == nullptr) {
    return nullptr;
  }
  parameters->codec_type = AVMEDIA_TYPE_VIDEO;
  parameters->codec_id = description.codec == SdpStreamDescription::Codec::H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
  const size_t extradataSize = description.parameterSets.size();
  // FFmpeg's bitstream readers may read past the end of the extradata, so it needs this padding,
  // and the padding must be zero. It is not counted in extradata_size.
  parameters->extradata = static_cast<uint8_t*>(av_mallocz(extradataSize + AV_INPUT_BUFFER_PADDING_SIZE));
  if (parameters->extradata == nullptr) {
    avcodec_parameters_free(&parameters);
    return nullptr;
  }
  std::memcpy(parameters->extradata, description.parameterSets.data(), extradataSize);
  parameters->extradata_size = static_cast<int>(extradataSize);
  return parameters;
}

}  // namespace

std::unique_ptr<RtpStreamInput> RtpStreamInput::open(const SdpStreamDescription& description,
                                                     const AVIOInterruptCB& interrupt, int* error) {
  int code = 0;
  // A failure of 0 means that the call before has already put its error into code.
  const auto fail = [error, &code](int failure) {
    if (error != nullptr) {
      *error = failure != 0 ? failure : code;
    }
    return nullptr;
  };
  in_addr phone{};
  if (::inet_pton(AF_INET, description.address.c_str(), &phone) != 1) {
    return fail(AVERROR(EINVAL));
  }
  // The gate comes before the sockets, so with a refused key the ports are neither taken from
  // HeldStreamPorts nor bound.
  std::unique_ptr<StreamPacketGate> gate =
      StreamPacketGate::create(phone, description.cryptoSuite, description.cryptoParams, &code);
  if (!gate) {
    return fail(0);
  }
  StreamSocket rtp;
  StreamSocket rtcp;
  if (std::optional<HeldStreamPorts::Sockets> held = HeldStreamPorts::take(description.port)) {
    rtp = std::move(held->rtp);
    rtcp = std::move(held->rtcp);
  } else {
    // Nobody held the port (the phone named another one): bind it now, to loopback for a phone on this machine.
    const in_addr local{isLoopback(phone) ? htonl(INADDR_LOOPBACK) : htonl(INADDR_ANY)};
    rtp = bindStreamPort(local, description.port, &code);
    if (!rtp.valid()) {
      return fail(0);
    }
    // Port 65535 has no successor: the sum would wrap to 0, which asks the system for an arbitrary
    // port.
    if (description.port < UINT16_MAX) {
      // RTCP is only checked and counted: a stream without its port still plays.
      rtcp = bindStreamPort(local, static_cast<uint16_t>(description.port + 1), nullptr);
    }
  }
  AVCodecParameters* parameters = makeParameters(description);
  if (parameters == nullptr) {
    return fail(AVERROR(ENOMEM));
  }
  // The constructor is private, so make_unique cannot reach it. The new object takes over
  // parameters and frees them in its destructor.
  return std::unique_ptr<RtpStreamInput>(
      new RtpStreamInput(std::move(rtp), std::move(rtcp), std::move(gate), parameters, description, interrupt));
}

// The callback and its opaque pointer are copied out of the interrupt structure, which need not
// outlive this call; what the opaque pointer refers to must live as long as the input.
RtpStreamInput::RtpStreamInput(StreamSocket rtp, StreamSocket rtcp, std::unique_ptr<StreamPacketGate> gate,
                               AVCodecParameters* parameters, const SdpStreamDescription& description,
                               const AVIOInterruptCB& interrupt)
    : m_rtp(std::move(rtp)),
      m_rtcp(std::move(rtcp)),
      m_gate(std::move(gate)),
      m_parameters(parameters),
      m_depacketizer(description.codec, description.payloadType),
      m_interrupt(interrupt.callback),
      m_interruptOpaque(interrupt.opaque),
      m_datagram(kDatagramRoom) {}

RtpStreamInput::~RtpStreamInput() {
  const StreamPacketGate::Counters& counters = m_gate->counters();
  if (counters.foreign + counters.replayed + counters.unauthenticated != 0) {
    VC_LOG(3, kTag, "stream input closed: %llu packets in, refused %llu foreign, %llu replayed, %llu unauthenticated",
           static_cast<unsigned long long>(counters.accepted), static_cast<unsigned long long>(counters.foreign),
           static_cast<unsigned long long>(counters.replayed),
           static_cast<unsigned long long>(counters.unauthenticated));
  }
  avcodec_parameters_free(&m_parameters);
}

int RtpStreamInput::read(AVPacket* packet) {
  for (;;) {
    // The queue is looked at before each wait because one datagram can complete two units: its new
    // timestamp ends the old unit and its marker ends its own.
    if (std::optional<RtpDepacketizer::AccessUnit> unit = m_depacketizer.pop()) {
      // This sets the packet's fields to their defaults without releasing earlier contents, so the
      // caller must pass an empty packet. The size fits an int, as the depacketizer drops units
      // above 16 MiB. When the allocation fails, the unit is already off the queue and is lost.
      const int made = av_new_packet(packet, static_cast<int>(unit->bytes.size()));
      if (made < 0) {
        return made;
      }
      std::memcpy(packet->data, unit->bytes.data(), unit->bytes.size());
      // RTP gives one time per access unit, so both timestamps get it.
      packet->pts = unit->timestamp;
      packet->dts = unit->timestamp;
      packet->stream_index = 0;
      if (unit->key) {
        packet->flags |= AV_PKT_FLAG_KEY;
      }
      return 0;
    }
    int result = 0;
    if (!receive(&result)) {
      return result;
    }
  }
}

bool RtpStreamInput::receive(int* result) {
  pollfd waits[2] = {{m_rtp.fd(), POLLIN, 0}, {m_rtcp.fd(), POLLIN, 0}};
  // Without an RTCP socket the second entry is left out of the poll and its descriptor is not
  // touched.
  const nfds_t count = m_rtcp.valid() ? 2 : 1;
  for (;;) {
    if (m_interrupt != nullptr && m_interrupt(m_interruptOpaque) != 0) {
      *result = AVERROR_EXIT;
      return false;
    }
    const int ready = ::poll(waits, count, kPollSliceMs);
    // A timeout or a signal falls through to the next round, where the interrupt callback is asked
    // again; a quiet stream can thus be stopped within about 50 ms.
    if (ready < 0 && errno != EINTR) {
      *result = AVERROR(errno);
      return false;
    }
    // RTCP first: an RTP datagram ends the round, and RTCP must not wait behind a steady stream.
    for (nfds_t n = count; ready > 0 && n > 0; --n) {
      const nfds_t i = n - 1;
      // POLLERR leads to a receive too, because that collects the pending error; left in place, it
      // would make poll return at once each time.
      if ((waits[i].revents & (POLLIN | POLLERR)) == 0) {
        continue;
      }
      sockaddr_in source{};
      socklen_t sourceSize = sizeof source;
      // MSG_TRUNC returns the datagram's full length even when the buffer is smaller, which the
      // size check below relies on. MSG_DONTWAIT keeps the call from blocking if the data has gone
      // since the poll.
      const ssize_t size = ::recvfrom(waits[i].fd, m_datagram.data(), m_datagram.size(), MSG_DONTWAIT | MSG_TRUNC,
                                      reinterpret_cast<sockaddr*>(&source), &sourceSize);
      if (size < 0) {
        // A queued ICMP error or a datagram taken meanwhile: neither ends the stream.
        continue;
      }
      if (static_cast<size_t>(size) >= m_datagram.size()) {
        continue;  // cut short: no RTP packet of ours is that large
      }
      size_t length = static_cast<size_t>(size);
      const auto channel = i == 0 ? StreamPacketGate::Channel::Rtp : StreamPacketGate::Channel::Rtcp;
      const StreamPacketGate::Verdict verdict = m_gate->admit(channel, source, m_datagram.data(), length);
      if (verdict != StreamPacketGate::Verdict::Accepted) {
        noteRefusal(verdict);
      } else if (channel == StreamPacketGate::Channel::Rtp) {
        m_depacketizer.push(m_datagram.data(), length);
        // Going back after one RTP datagram lets read hand out a unit that it completed without
        // another wait. An accepted RTCP datagram ends here and the waiting goes on.
        return true;
      }
    }
  }
}

// The verdict's number is the index into m_loggedRefusal, which has four entries, so a further
// verdict needs a larger array.
void RtpStreamInput::noteRefusal(StreamPacketGate::Verdict verdict) {
  // The first of each kind is logged; the counts follow when the input closes, so a flood writes no more.
  bool& logged = m_loggedRefusal[static_cast<int>(verdict)];
  if (logged) {
    return;
  }
  logged = true;
  switch (verdict) {
    case StreamPacketGate::Verdict::Foreign:
      VC_LOG(3, kTag, "refused a datagram that is not from the phone's address and port");
      break;
    case StreamPacketGate::Verdict::Replayed:
      VC_LOG(3, kTag, "refused a replayed or too old packet");
      break;
    case StreamPacketGate::Verdict::Unauthenticated:
      VC_LOG(3, kTag, "refused a packet that failed authentication");
      break;
    // receive does not pass this one; it is listed so that the switch names each verdict.
    case StreamPacketGate::Verdict::Accepted:
      break;
  }
}
