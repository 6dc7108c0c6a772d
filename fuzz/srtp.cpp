// Feeds datagrams to the stream's packet gate with an SRTP key, as they would come from the network. The input
// is a list of records: a control byte, a 2-byte big-endian length and the bytes (the last record takes what
// is left). Control bit 0 protects the bytes with the key first (when they form an RTP or RTCP header), bit 1
// sends them as RTCP, bits 2-3 pick the source (the phone's port, another port of the phone's address, another
// address), bit 4 sends the same datagram again at once. Without the key nothing gets in; from another address
// nothing gets in; a protected packet gets in at most once and comes out as it was before protection.
#include <arpa/inet.h>
#include <srtp2/srtp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "media/StreamPacketGate.h"
#include "support/FuzzProcess.h"

namespace {

using fuzzprocess::check;
using Channel = StreamPacketGate::Channel;
using Verdict = StreamPacketGate::Verdict;

// 30 bytes of master key and salt.
constexpr const char* kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";
constexpr uint8_t kKeyBytes[30] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                   15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};

sockaddr_in address(const char* ip, uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  inet_pton(AF_INET, ip, &result.sin_addr);
  return result;
}

struct Sender {
  Sender() {
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof policy);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    policy.ssrc.type = ssrc_any_outbound;
    uint8_t key[sizeof kKeyBytes];
    std::memcpy(key, kKeyBytes, sizeof key);
    policy.key = key;
    policy.allow_repeat_tx = 1;
    check(srtp_create(&session, &policy) == srtp_err_status_ok, "the sender's session is made");
  }
  ~Sender() { srtp_dealloc(session); }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  srtp_t session = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzprocess::setUp("srtp", HostCoreCallbacks{});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  in_addr phone{};
  inet_pton(AF_INET, "127.0.0.1", &phone);
  // The gate sets libsrtp up; the sender after it.
  std::unique_ptr<StreamPacketGate> gate = StreamPacketGate::create(phone, "AES_CM_128_HMAC_SHA1_80", kKey, nullptr);
  check(gate != nullptr, "the gate takes a 30-byte key");
  Sender sender;
  const sockaddr_in sources[] = {address("127.0.0.1", 5000), address("127.0.0.1", 5001), address("127.0.0.2", 5000),
                                 address("10.0.0.1", 5000)};
  uint64_t admitted = 0;
  while (size >= 3) {
    const uint8_t control = data[0];
    const size_t length = std::min<size_t>((size_t{data[1]} << 8) | data[2], size - 3);
    const std::vector<uint8_t> plain(data + 3, data + 3 + length);
    data += 3 + length;
    size -= 3 + length;

    const Channel channel = (control & 2) != 0 ? Channel::Rtcp : Channel::Rtp;
    const sockaddr_in& source = sources[(control >> 2) & 3];
    std::vector<uint8_t> datagram(plain);
    bool authentic = false;
    if ((control & 1) != 0) {
      datagram.resize(plain.size() + SRTP_MAX_TRAILER_LEN + 4);
      int protectedSize = static_cast<int>(plain.size());
      const srtp_err_status_t made = channel == Channel::Rtp
                                         ? srtp_protect(sender.session, datagram.data(), &protectedSize)
                                         : srtp_protect_rtcp(sender.session, datagram.data(), &protectedSize);
      authentic = made == srtp_err_status_ok;
      datagram.resize(authentic ? static_cast<size_t>(protectedSize) : plain.size());
      if (!authentic) {
        std::copy(plain.begin(), plain.end(), datagram.begin());
      }
    }
    const int sends = (control & 16) != 0 ? 2 : 1;
    for (int send = 0; send < sends; ++send) {
      // An exactly sized heap copy, so that any read outside the datagram is caught.
      const size_t datagramSize = datagram.size();
      auto copy = std::make_unique<uint8_t[]>(std::max<size_t>(datagramSize, 1));
      if (datagramSize != 0) {
        std::memcpy(copy.get(), datagram.data(), datagramSize);
      }
      size_t accepted = datagramSize;
      const Verdict verdict = gate->admit(channel, source, copy.get(), accepted);
      ++admitted;
      if (source.sin_addr.s_addr != phone.s_addr) {
        check(verdict == Verdict::Foreign, "another address never gets in");
      }
      if (!authentic) {
        check(verdict != Verdict::Accepted, "nothing gets in without the key");
      }
      if (send == 1) {
        check(verdict != Verdict::Accepted, "a packet gets in once");
      }
      if (verdict == Verdict::Accepted) {
        check(accepted <= datagramSize, "decryption never grows a packet");
        if (channel == Channel::Rtp) {
          check(accepted == plain.size() && (accepted == 0 || std::memcmp(copy.get(), plain.data(), accepted) == 0),
                "a packet comes out as it was sent");
        }
      }
    }
  }
  const StreamPacketGate::Counters& counters = gate->counters();
  check(counters.accepted + counters.foreign + counters.replayed + counters.unauthenticated == admitted,
        "every datagram is counted once");
  return 0;
}
