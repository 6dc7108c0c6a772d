#pragma once
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct srtp_ctx_t_;

// Decides which datagrams of the phone's stream get in. Only the phone's address may send, from any source
// port until the first packet that passes fixes it (for RTP and RTCP apart). With SRTP only authenticated
// packets pass that are neither a repeat nor older than the replay window (packet index from sequence number
// and rollover counter); they are decrypted in place. Used by one thread.
class StreamPacketGate {
 public:
  enum class Channel { Rtp, Rtcp };
  enum class Verdict { Accepted, Foreign, Replayed, Unauthenticated };
  struct Counters {
    uint64_t accepted = 0;
    uint64_t foreign = 0;
    uint64_t replayed = 0;
    uint64_t unauthenticated = 0;
  };

  // Packets further behind the newest authenticated one than this are refused as too old. A whole key frame
  // fits, so that reordering inside one never loses a packet.
  static constexpr unsigned long kReplayWindow = 1024;

  // `phone` INADDR_ANY lets every address in. An empty suite is plain RTP; otherwise the suite must be
  // AES_CM_128_HMAC_SHA1_80 and `keyBase64` its 30 bytes of master key and salt. Null when refused; *error
  // (if given) is then an FFmpeg error number.
  static std::unique_ptr<StreamPacketGate> create(in_addr phone, const std::string& suite, const std::string& keyBase64,
                                                  int* error);
  // Sets up libsrtp once per process. Its set-up runs the ciphers' self-tests, tens of milliseconds (a
  // second under the thread checker) that would otherwise come between the phone's first packet and the
  // first picture; so it is done ahead, off that path. Any thread; a create meanwhile waits for it.
  static void prepareLibrary();
  ~StreamPacketGate();
  StreamPacketGate(const StreamPacketGate&) = delete;
  StreamPacketGate& operator=(const StreamPacketGate&) = delete;

  // `size` is the datagram's length on entry and the decrypted packet's on acceptance.
  Verdict admit(Channel channel, const sockaddr_in& source, uint8_t* datagram, size_t& size);
  const Counters& counters() const { return m_counters; }

 private:
  StreamPacketGate(in_addr phone, srtp_ctx_t_* session);

  in_addr m_phone;
  srtp_ctx_t_* m_session;             // null for plain RTP
  uint16_t m_sourcePort[2] = {0, 0};  // network byte order; 0 until fixed
  Counters m_counters;
};
