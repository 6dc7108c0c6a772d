#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What our own SDP file says of the phone's stream: one video medium, H.264 or H.265 over RTP, with its
// parameter sets and, for SRTP, the crypto line. Any other shape is not ours and gives nothing, so that the
// caller falls back to a general demuxer.
struct SdpStreamDescription {
  enum class Codec { H264, H265 };

  std::string address;  // the c= line's dotted IPv4 address
  uint16_t port = 0;
  uint8_t payloadType = 0;
  Codec codec = Codec::H264;
  // The parameter sets of the fmtp line, each behind a 4-byte start code, in decoding order.
  std::vector<uint8_t> parameterSets;
  std::string cryptoSuite;  // empty: plain RTP
  // The SRTP master key and salt (base64) of the crypto line. Never log it.
  std::string cryptoParams;

  static std::optional<SdpStreamDescription> parse(std::string_view text);
};
