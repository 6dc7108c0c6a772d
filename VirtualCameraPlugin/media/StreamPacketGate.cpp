#include "StreamPacketGate.h"

#include <srtp2/srtp.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/base64.h>
#include <libavutil/error.h>
}

namespace {

constexpr const char* kSuite = "AES_CM_128_HMAC_SHA1_80";
// AES-128 master key and 112-bit master salt.
constexpr size_t kKeySaltBytes = 30;
// Longer than any base64 form of 30 bytes: a longer text is refused before it is decoded.
constexpr size_t kMaxKeyText = 64;

}  // namespace

void StreamPacketGate::prepareLibrary() {
  // Another user of libsrtp in the process (the WebRTC transport's) may have set it up already; a second set-up
  // reports an error but leaves it working, so srtp_create, not srtp_init, tells whether it can be used.
  static std::once_flag once;
  std::call_once(once, [] { srtp_init(); });
}

std::unique_ptr<StreamPacketGate> StreamPacketGate::create(in_addr phone, const std::string& suite,
                                                           const std::string& keyBase64, int* error) {
  const auto refuse = [error](int code) {
    if (error != nullptr) {
      *error = code;
    }
    return nullptr;
  };
  if (suite.empty()) {
    return std::unique_ptr<StreamPacketGate>(new StreamPacketGate(phone, nullptr));
  }
  if (suite != kSuite || keyBase64.size() > kMaxKeyText) {
    return refuse(AVERROR(EINVAL));
  }
  std::array<uint8_t, AV_BASE64_DECODE_SIZE(kMaxKeyText)> key{};
  const int decoded = av_base64_decode(key.data(), keyBase64.c_str(), static_cast<int>(key.size()));
  if (decoded != static_cast<int>(kKeySaltBytes)) {
    return refuse(AVERROR(EINVAL));
  }
  prepareLibrary();
  srtp_policy_t policy;
  std::memset(&policy, 0, sizeof policy);
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
  // Every stream the phone starts with this key (it may change its SSRC) gets its own replay window.
  policy.ssrc.type = ssrc_any_inbound;
  policy.key = key.data();
  policy.window_size = kReplayWindow;
  policy.allow_repeat_tx = 0;
  srtp_t session = nullptr;
  const srtp_err_status_t created = srtp_create(&session, &policy);
  // libsrtp keeps its own derived keys; the master key goes no further than this.
  explicit_bzero(key.data(), key.size());
  if (created != srtp_err_status_ok) {
    return refuse(AVERROR_EXTERNAL);
  }
  return std::unique_ptr<StreamPacketGate>(new StreamPacketGate(phone, session));
}

StreamPacketGate::StreamPacketGate(in_addr phone, srtp_ctx_t_* session) : m_phone(phone), m_session(session) {}

StreamPacketGate::~StreamPacketGate() {
  if (m_session != nullptr) {
    srtp_dealloc(m_session);
  }
}

StreamPacketGate::Verdict StreamPacketGate::admit(Channel channel, const sockaddr_in& source, uint8_t* datagram,
                                                  size_t& size) {
  uint16_t& fixedPort = m_sourcePort[channel == Channel::Rtp ? 0 : 1];
  const bool fromPhone = m_phone.s_addr == htonl(INADDR_ANY) || source.sin_addr.s_addr == m_phone.s_addr;
  if (source.sin_family != AF_INET || !fromPhone || (fixedPort != 0 && source.sin_port != fixedPort)) {
    ++m_counters.foreign;
    return Verdict::Foreign;
  }
  if (m_session != nullptr) {
    if (size > static_cast<size_t>(INT32_MAX)) {
      ++m_counters.unauthenticated;
      return Verdict::Unauthenticated;
    }
    int length = static_cast<int>(size);
    const srtp_err_status_t status = channel == Channel::Rtp ? srtp_unprotect(m_session, datagram, &length)
                                                             : srtp_unprotect_rtcp(m_session, datagram, &length);
    if (status == srtp_err_status_replay_fail || status == srtp_err_status_replay_old) {
      ++m_counters.replayed;
      return Verdict::Replayed;
    }
    if (status != srtp_err_status_ok) {
      ++m_counters.unauthenticated;
      return Verdict::Unauthenticated;
    }
    size = static_cast<size_t>(length);
  }
  fixedPort = source.sin_port;
  ++m_counters.accepted;
  return Verdict::Accepted;
}
