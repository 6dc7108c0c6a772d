#pragma once
#include <memory>
#include <vector>

#include "RtpDepacketizer.h"
#include "SdpStreamDescription.h"
#include "StreamPacketGate.h"
#include "StreamSocket.h"

struct AVCodecParameters;
struct AVIOInterruptCB;
struct AVPacket;

// Receives the stream that one of our SDP files describes on its own sockets: the port that was held for it
// since the phone was told it (HeldStreamPorts), or one bound now. Datagrams pass the gate (the phone's address
// only; SRTP authenticated, decrypted and checked against replays) and are made into one packet per access
// unit at the unit's marked last packet, where the general demuxer would hand it on only when the next unit
// begins, a whole frame interval late. RTCP is read only so that it is checked and counted. Used by one thread.
class RtpStreamInput {
 public:
  // Null when the port cannot be bound or the key is refused; *error (if given) is then FFmpeg's error number.
  static std::unique_ptr<RtpStreamInput> open(const SdpStreamDescription& description, const AVIOInterruptCB& interrupt,
                                              int* error);
  ~RtpStreamInput();
  RtpStreamInput(const RtpStreamInput&) = delete;
  RtpStreamInput& operator=(const RtpStreamInput&) = delete;

  // The codec and its parameter sets, as the description gives them.
  const AVCodecParameters& codecParameters() const { return *m_parameters; }
  // The next access unit into `packet` (stream 0, timestamps in 1/90000 s): 0, or FFmpeg's error when the
  // input ends (AVERROR_EXIT when the interrupt callback ended the wait).
  int read(AVPacket* packet);
  // What the gate let in and kept out so far.
  const StreamPacketGate::Counters& counters() const { return m_gate->counters(); }

 private:
  RtpStreamInput(StreamSocket rtp, StreamSocket rtcp, std::unique_ptr<StreamPacketGate> gate,
                 AVCodecParameters* parameters, const SdpStreamDescription& description,
                 const AVIOInterruptCB& interrupt);
  // One datagram from either socket into the gate; false when the wait ended or failed (*result says why).
  bool receive(int* result);
  void noteRefusal(StreamPacketGate::Verdict verdict);

  StreamSocket m_rtp;
  StreamSocket m_rtcp;
  std::unique_ptr<StreamPacketGate> m_gate;
  AVCodecParameters* m_parameters;
  RtpDepacketizer m_depacketizer;
  int (*m_interrupt)(void*);
  void* m_interruptOpaque;
  std::vector<uint8_t> m_datagram;
  bool m_loggedRefusal[4] = {false, false, false, false};
};
