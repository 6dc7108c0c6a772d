// The stream input against real sockets on 127.0.0.1: crafted RTP packets from a plain UDP socket, and the
// phone simulator's SRTP sender.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avio.h>
#include <libavutil/base64.h>
#include <libavutil/log.h>
}
#include <srtp2/srtp.h>

#include "SrtpStreamer.h"
#include "hostcore/HostCore.h"
#include "media/HeldStreamPorts.h"
#include "media/RtpStreamInput.h"
#include "support/SrtpTestKey.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kBudget = 10s;  // real-time bound of every read; a passing test takes far less

// Ends a read when a condition holds or the budget is spent.
struct Interrupt {
  std::function<bool()> condition;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kBudget;
  static int expired(void* opaque) {
    const auto* self = static_cast<const Interrupt*>(opaque);
    return (self->condition && self->condition()) || std::chrono::steady_clock::now() >= self->deadline ? 1 : 0;
  }
  AVIOInterruptCB callback() { return AVIOInterruptCB{&Interrupt::expired, this}; }
};

struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;

SdpStreamDescription plainH264(uint16_t port) {
  SdpStreamDescription description;
  description.address = "127.0.0.1";
  description.port = port;
  description.payloadType = 96;
  description.parameterSets = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1E, 0, 0, 0, 1, 0x68, 0xCE};
  return description;
}

// A UDP socket that sends to 127.0.0.1:port, from `source` (any port) when given.
class Sender {
 public:
  explicit Sender(uint16_t port, const char* source = nullptr) : m_socket(socket(AF_INET, SOCK_DGRAM, 0)) {
    m_address.sin_family = AF_INET;
    m_address.sin_port = htons(port);
    m_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (source != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, source, &local.sin_addr);
      EXPECT_EQ(bind(m_socket, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    }
  }
  ~Sender() { close(m_socket); }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  void send(const std::vector<uint8_t>& datagram) {
    ASSERT_EQ(sendto(m_socket, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&m_address),
                     sizeof(m_address)),
              static_cast<ssize_t>(datagram.size()));
  }

 private:
  int m_socket;
  sockaddr_in m_address{};
};

std::vector<uint8_t> rtp(uint16_t sequence, uint32_t timestamp, bool marker, const std::vector<uint8_t>& payload) {
  const uint8_t header[] = {0x80,
                            static_cast<uint8_t>((marker ? 0x80 : 0) | 96),
                            static_cast<uint8_t>(sequence >> 8),
                            static_cast<uint8_t>(sequence),
                            static_cast<uint8_t>(timestamp >> 24),
                            static_cast<uint8_t>(timestamp >> 16),
                            static_cast<uint8_t>(timestamp >> 8),
                            static_cast<uint8_t>(timestamp),
                            0x12,
                            0x34,
                            0x56,
                            0x78};
  // Sized once: growing a 12-byte vector by insert is misread by GCC 12 as a copy past its end.
  std::vector<uint8_t> packet(sizeof(header) + payload.size());
  std::copy(std::begin(header), std::end(header), packet.begin());
  std::copy(payload.begin(), payload.end(), packet.begin() + static_cast<std::ptrdiff_t>(sizeof(header)));
  return packet;
}

// Protects RTP packets as the phone does: AES_CM_128_HMAC_SHA1_80 with the given base64 key and salt.
class SrtpProtector {
 public:
  explicit SrtpProtector(const std::string& keyBase64) {
    uint8_t key[64] = {};
    EXPECT_EQ(av_base64_decode(key, keyBase64.c_str(), sizeof key), 30);
    srtp_init();  // fails harmlessly once the input has set libsrtp up
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof policy);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    policy.ssrc.type = ssrc_any_outbound;
    policy.key = key;
    EXPECT_EQ(srtp_create(&m_session, &policy), srtp_err_status_ok);
  }
  ~SrtpProtector() { srtp_dealloc(m_session); }
  SrtpProtector(const SrtpProtector&) = delete;
  SrtpProtector& operator=(const SrtpProtector&) = delete;

  std::vector<uint8_t> protect(std::vector<uint8_t> packet) {
    int size = static_cast<int>(packet.size());
    packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN);
    EXPECT_EQ(srtp_protect(m_session, packet.data(), &size), srtp_err_status_ok);
    packet.resize(static_cast<size_t>(size));
    return packet;
  }
  std::vector<uint8_t> protectControl(std::vector<uint8_t> packet) {
    int size = static_cast<int>(packet.size());
    packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN + 4);  // the SRTCP index too
    EXPECT_EQ(srtp_protect_rtcp(m_session, packet.data(), &size), srtp_err_status_ok);
    packet.resize(static_cast<size_t>(size));
    return packet;
  }

 private:
  srtp_t m_session = nullptr;
};

// An input on a port held as the session holds it, SRTP or plain RTP; its waits end once `done` is set.
struct HeldInput {
  explicit HeldInput(bool srtp) {
    SdpStreamDescription description = plainH264(port);
    if (srtp) {
      description.cryptoSuite = "AES_CM_128_HMAC_SHA1_80";
      description.cryptoParams = key;
    }
    interrupt.condition = [this] { return done.load(); };
    input = RtpStreamInput::open(description, interrupt.callback(), &error);
  }
  const uint16_t port = HeldStreamPorts::reserve("127.0.0.1", nullptr);
  const std::string key = randomSrtpKey();
  SrtpProtector protector{key};
  std::atomic<bool> done{false};
  Interrupt interrupt;
  int error = 0;
  std::unique_ptr<RtpStreamInput> input;

  // The next units are these, by their time stamps, in this order.
  ::testing::AssertionResult readsUnitsAt(const std::vector<int64_t>& times) {
    PacketPtr packet(av_packet_alloc());
    for (size_t i = 0; i < times.size(); ++i) {
      const int read = input->read(packet.get());
      if (read != 0) {
        return ::testing::AssertionFailure() << "unit " << i << ": the read gave " << read;
      }
      if (packet->pts != times[i]) {
        return ::testing::AssertionFailure() << "unit " << i << " is at " << packet->pts << ", not " << times[i];
      }
      av_packet_unref(packet.get());
    }
    return ::testing::AssertionSuccess();
  }
  // Nothing more comes: with `done` set, the waiting read ends at the interrupt.
  bool endsAtTheInterrupt() {
    done.store(true);
    PacketPtr packet(av_packet_alloc());
    return input->read(packet.get()) == AVERROR_EXIT;
  }
};

// The SRTP input of the cases below.
class RtpStreamInputSrtp : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(m_secure.input, nullptr) << m_secure.error; }
  HeldInput m_secure{true};
};

}  // namespace

// The unit comes out at its marked last packet, with nothing after it; a fragment far larger than an
// Ethernet frame arrives whole.
TEST(RtpStreamInput, HandsOnTheUnitAtItsMarkedLastPacket) {
  const uint16_t port = Utils_GetAvailableUdpPort();
  ASSERT_NE(port, 0);
  Interrupt interrupt;
  int error = 0;
  std::unique_ptr<RtpStreamInput> input = RtpStreamInput::open(plainH264(port), interrupt.callback(), &error);
  ASSERT_NE(input, nullptr) << error;
  EXPECT_EQ(input->codecParameters().codec_id, AV_CODEC_ID_H264);
  EXPECT_EQ(input->codecParameters().extradata_size, 14);

  std::vector<uint8_t> big(9000);
  for (size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<uint8_t>(i * 7 + 1);
  }
  std::vector<uint8_t> first = {0x7C, 0x85, 0xAA};  // FU-A start of an IDR slice
  std::vector<uint8_t> middle = {0x7C, 0x05};
  middle.insert(middle.end(), big.begin(), big.end());
  const std::vector<uint8_t> last = {0x7C, 0x45, 0xBB};
  Sender sender(port);
  sender.send(rtp(10, 90000, false, {0x67, 0x42}));  // a parameter set, its own packet
  sender.send(rtp(11, 90000, false, first));
  sender.send(rtp(12, 90000, false, middle));
  sender.send(rtp(13, 90000, true, last));

  PacketPtr packet(av_packet_alloc());
  ASSERT_EQ(input->read(packet.get()), 0);
  std::vector<uint8_t> expected = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x65, 0xAA};
  expected.insert(expected.end(), big.begin(), big.end());
  expected.push_back(0xBB);
  ASSERT_EQ(packet->size, static_cast<int>(expected.size()));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), packet->data));
  EXPECT_EQ(packet->pts, 90000);
  EXPECT_EQ(packet->stream_index, 0);
  EXPECT_NE(packet->flags & AV_PKT_FLAG_KEY, 0);
}

// Plain RTP has nothing to authenticate, so the address is all that is checked: a unit from 127.0.0.2, and
// one from another port once the phone's first packet has fixed its port, give nothing.
TEST(RtpStreamInput, PlainRtpComesOnlyFromThePhone) {
  HeldInput plain(false);
  ASSERT_NE(plain.input, nullptr) << plain.error;
  Sender phone(plain.port);
  Sender otherAddress(plain.port, "127.0.0.2");
  Sender otherPort(plain.port, "127.0.0.1");
  otherAddress.send(rtp(1, 3000, true, {0x41, 0x9A, 1}));
  phone.send(rtp(2, 6000, true, {0x41, 0x9A, 2}));
  otherPort.send(rtp(3, 9000, true, {0x41, 0x9A, 3}));
  phone.send(rtp(4, 12000, true, {0x41, 0x9A, 4}));
  EXPECT_TRUE(plain.readsUnitsAt({6000, 12000}));
  EXPECT_TRUE(plain.endsAtTheInterrupt());
  EXPECT_EQ(plain.input->counters().foreign, 2u);
}

TEST(RtpStreamInput, ATakenPortDoesNotOpen) {
  const HeldUdpPort taken;
  ASSERT_NE(taken.port(), 0);
  Interrupt interrupt;
  int error = 0;
  EXPECT_EQ(RtpStreamInput::open(plainH264(taken.port()), interrupt.callback(), &error), nullptr);
  EXPECT_LT(error, 0);
}

// SRTP from the phone simulator: the right key gives its pictures; another key gives nothing, and the
// read ends at the interrupt.
TEST(RtpStreamInput, OnlyTheRightKeyGivesPictures) {
  av_log_set_level(AV_LOG_QUIET);
  for (const bool rightKey : {true, false}) {
    SCOPED_TRACE(rightKey ? "right key" : "wrong key");
    const uint16_t port = Utils_GetAvailableUdpPort();
    ASSERT_NE(port, 0);
    const std::string key = randomSrtpKey();
    SdpStreamDescription description = plainH264(port);
    description.cryptoSuite = "AES_CM_128_HMAC_SHA1_80";
    description.cryptoParams = rightKey ? key : randomSrtpKey();

    vcamphone::SrtpStreamer streamer({});
    std::atomic<const vcamphone::SrtpStreamer*> sending{nullptr};
    Interrupt interrupt;
    interrupt.condition = [&] {
      const vcamphone::SrtpStreamer* active = sending.load();
      return active != nullptr && active->framesSent() >= 20;
    };
    int error = 0;
    std::unique_ptr<RtpStreamInput> input = RtpStreamInput::open(description, interrupt.callback(), &error);
    ASSERT_NE(input, nullptr) << error;
    vcamphone::StreamInfo info;
    std::string startError;
    ASSERT_TRUE(streamer.start("127.0.0.1", port, key, false, &info, &startError)) << startError;
    sending.store(&streamer);

    PacketPtr packet(av_packet_alloc());
    const int read = input->read(packet.get());
    if (rightKey) {
      ASSERT_EQ(read, 0);
      // Annex B, beginning with a start code and an H.264 NAL unit header.
      ASSERT_GT(packet->size, 5);
      EXPECT_EQ(packet->data[0] | packet->data[1] | packet->data[2], 0);
      EXPECT_EQ(packet->data[3], 1);
      EXPECT_EQ(packet->data[4] & 0x80, 0);
    } else {
      EXPECT_EQ(read, AVERROR_EXIT);
      EXPECT_GE(streamer.framesSent(), 20U);
    }
    streamer.stop();
  }
}

// Only fresh, authenticated packets from the phone's address and port get in. Replays, a packet whose tag is
// broken, the same packets from 127.0.0.2 or from another port of the phone's address give no unit: each
// unit comes out once, in order, and every refusal is counted. A foreign copy that arrives first neither fixes
// the source port nor spends the packet's place in the replay window.
TEST_F(RtpStreamInputSrtp, OnlyFreshAuthenticatedPacketsFromThePhoneGetIn) {
  RtpStreamInput& input = *m_secure.input;
  SrtpProtector& protector = m_secure.protector;
  std::vector<std::vector<uint8_t>> units;
  for (uint8_t i = 0; i < 6; ++i) {
    // One non-IDR slice a unit, its last byte the unit's number.
    units.push_back(protector.protect(rtp(static_cast<uint16_t>(100 + i), 3000U * i, true, {0x41, 0x9A, i})));
  }
  std::vector<uint8_t> brokenTag = units[2];
  brokenTag.back() ^= 1;
  Sender phone(m_secure.port);
  Sender otherAddress(m_secure.port, "127.0.0.2");
  Sender otherPort(m_secure.port, "127.0.0.1");
  const struct {
    Sender& from;
    const std::vector<uint8_t>& packet;
  } sends[] = {
      {otherAddress, units[0]},  // before the phone's own copy
      {phone, units[0]},        {phone, units[1]},        {phone, units[0]}, {phone, units[1]},
      {otherPort, units[2]},    {phone, brokenTag},       {phone, units[2]}, {phone, units[3]},
      {phone, units[3]},        {otherAddress, units[4]}, {phone, units[4]}, {phone, units[5]},
  };
  for (const auto& send : sends) {
    send.from.send(send.packet);
  }

  PacketPtr packet(av_packet_alloc());
  for (uint8_t i = 0; i < 6; ++i) {
    SCOPED_TRACE("unit " + std::to_string(i));
    ASSERT_EQ(input.read(packet.get()), 0);
    EXPECT_EQ(packet->pts, 3000 * i);
    const std::vector<uint8_t> expected = {0, 0, 0, 1, 0x41, 0x9A, i};
    ASSERT_EQ(packet->size, static_cast<int>(expected.size()));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), packet->data));
    av_packet_unref(packet.get());
  }
  EXPECT_TRUE(m_secure.endsAtTheInterrupt());
  const StreamPacketGate::Counters& counters = input.counters();
  EXPECT_EQ(counters.accepted, 6u);
  EXPECT_EQ(counters.foreign, 3u);
  EXPECT_EQ(counters.replayed, 3u);
  EXPECT_EQ(counters.unauthenticated, 1u);
}

// SRTCP on the next port passes the same gate: a replayed report and one from 127.0.0.2 are refused, and
// reports do not hold up the units.
TEST_F(RtpStreamInputSrtp, ControlPacketsPassTheSameGate) {
  // A sender report: version 2, packet type 200, length 6 words, SSRC, then NTP and RTP times and counts.
  std::vector<uint8_t> report = {0x80, 200, 0, 6, 0x12, 0x34, 0x56, 0x78};
  report.resize(28);
  const std::vector<uint8_t> protectedReport = m_secure.protector.protectControl(report);
  const uint16_t controlPort = static_cast<uint16_t>(m_secure.port + 1);
  Sender phoneControl(controlPort);
  Sender otherAddress(controlPort, "127.0.0.2");
  phoneControl.send(protectedReport);
  phoneControl.send(protectedReport);
  otherAddress.send(protectedReport);
  Sender phone(m_secure.port);
  for (uint16_t i = 0; i < 3; ++i) {
    phone.send(m_secure.protector.protect(rtp(i, 3000U * i, true, {0x41, 0x9A})));
  }
  EXPECT_TRUE(m_secure.readsUnitsAt({0, 3000, 6000}));
  const StreamPacketGate::Counters& counters = m_secure.input->counters();
  EXPECT_EQ(counters.accepted, 4u);
  EXPECT_EQ(counters.replayed, 1u);
  EXPECT_EQ(counters.foreign, 1u);
}

// A packet further behind the newest than the replay window is refused as too old, even the first time it
// arrives; one just inside the window gets in.
TEST_F(RtpStreamInputSrtp, PacketsOlderThanTheReplayWindowAreRefused) {
  const uint16_t window = static_cast<uint16_t>(StreamPacketGate::kReplayWindow);
  ASSERT_GE(window, 64);
  const auto unit = [&](uint16_t sequence) {
    return m_secure.protector.protect(rtp(sequence, 3000U * sequence, true, {0x41, 0x9A}));
  };
  // Protected in order, as the phone sends them; the first two are held back.
  const std::vector<uint8_t> tooOld = unit(0);
  const std::vector<uint8_t> justInside = unit(1);
  std::vector<std::vector<uint8_t>> newer;
  std::vector<int64_t> newerTimes;
  for (uint16_t sequence = 2; sequence <= window; ++sequence) {
    newer.push_back(unit(sequence));
    newerTimes.push_back(3000 * sequence);
  }
  Sender phone(m_secure.port);
  for (const auto& packet : newer) {
    phone.send(packet);
  }
  phone.send(tooOld);      // window packets behind the newest
  phone.send(justInside);  // window - 1 behind

  EXPECT_TRUE(m_secure.readsUnitsAt(newerTimes));
  EXPECT_TRUE(m_secure.readsUnitsAt({3000}));
  EXPECT_TRUE(m_secure.endsAtTheInterrupt());
  EXPECT_EQ(m_secure.input->counters().replayed, 1u);
}

// A key that is not 30 bytes of master key and salt, or another suite, does not open.
TEST(RtpStreamInput, RefusesKeysOfTheWrongSize) {
  const std::string good = randomSrtpKey();
  const struct {
    const char* name;
    std::string suite;
    std::string key;
  } cases[] = {
      {"29 bytes", "AES_CM_128_HMAC_SHA1_80", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxw="},
      {"31 bytes", "AES_CM_128_HMAC_SHA1_80", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxweHg=="},
      {"not base64", "AES_CM_128_HMAC_SHA1_80", "!!!!"},
      {"far too long", "AES_CM_128_HMAC_SHA1_80", good + good},
      {"another suite", "AES_CM_128_HMAC_SHA1_32", good},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t port = HeldStreamPorts::reserve("127.0.0.1", nullptr);
    ASSERT_NE(port, 0);
    SdpStreamDescription description = plainH264(port);
    description.cryptoSuite = c.suite;
    description.cryptoParams = c.key;
    Interrupt interrupt;
    int error = 0;
    EXPECT_EQ(RtpStreamInput::open(description, interrupt.callback(), &error), nullptr);
    EXPECT_EQ(error, AVERROR(EINVAL));
    HeldStreamPorts::release(port, nullptr);
  }
}
