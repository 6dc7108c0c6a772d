#pragma once
#include <memory>
#include <vector>

#include "RtpDepacketizer.h"
#include "SdpStreamDescription.h"

struct AVCodecParameters;
struct AVIOContext;
struct AVIOInterruptCB;
struct AVPacket;

// Receives the stream that one of our SDP files describes: the RTP packets (decrypted by libavformat's SRTP
// protocol when the description has a key) on the described port, made into one packet per access unit.
// The general demuxer hands an access unit on only when the next one begins, a whole frame interval late;
// this input does so at the unit's marked last packet. Used by one thread.
class RtpStreamInput {
 public:
  // Null when the port cannot be opened; *error (if given) is then FFmpeg's error number.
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

 private:
  RtpStreamInput(AVIOContext* io, AVCodecParameters* parameters, const SdpStreamDescription& description);

  AVIOContext* m_io;
  AVCodecParameters* m_parameters;
  RtpDepacketizer m_depacketizer;
  std::vector<uint8_t> m_datagram;
};
