/*
 * Parses a narrow form of SDP into the address, port, codec, parameter sets and key of one video
 * stream. parse goes through the text line by line, refuses a line of a known kind that is
 * repeated, misplaced or malformed, and skips other kinds. The rtpmap, fmtp and crypto lines must
 * follow the m= line, and the first two must name its payload type. The fmtp text is only
 * remembered in the loop and decoded after it, since the codec that decides which parameters count
 * may come later.
 */
#include "SdpStreamDescription.h"

#include <arpa/inet.h>

#include <charconv>

extern "C" {
#include <libavutil/base64.h>
}

namespace {

// The length is given because the text begins with NUL; measured as a C string it would be empty.
constexpr std::string_view kStartCode("\0\0\0\1", 4);
// Parameter sets are a few dozen bytes; a longer text is not one of ours.
constexpr size_t kMaxParameterSetText = 4096;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// The text is changed only on a match, so parse can try one prefix after another on the same line.
bool consume(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) {
    return false;
  }
  text.remove_prefix(prefix.size());
  return true;
}

// The number must fill the whole text: "96x", "96 " and an empty text are refused, and so is a
// value too large for T.
template <typename T>
bool readNumber(std::string_view text, T& value) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

// One base64 parameter set behind a start code; false for an empty or undecodable text.
bool appendParameterSet(std::string_view base64, std::vector<uint8_t>& out) {
  base64 = trim(base64);
  if (base64.empty() || base64.size() > kMaxParameterSetText) {
    return false;
  }
  // The view is part of a longer text and has no NUL at its end, which the decoder needs, hence
  // the copy.
  const std::string text(base64);
  // This is an upper bound: 8 characters give room for 6 bytes, and with padding fewer are used,
  // so only the size returned by the decoder is copied out.
  std::vector<uint8_t> bytes(AV_BASE64_DECODE_SIZE(text.size()));
  const int size = av_base64_decode(bytes.data(), text.c_str(), static_cast<int>(bytes.size()));
  if (size <= 0) {
    return false;
  }
  out.insert(out.end(), kStartCode.begin(), kStartCode.end());
  out.insert(out.end(), bytes.begin(), bytes.begin() + size);
  return true;
}

// The fmtp parameters that carry parameter sets, in decoding order.
bool readParameterSets(std::string_view parameters, SdpStreamDescription::Codec codec, std::vector<uint8_t>& out) {
  std::string_view h264Sets;
  std::optional<std::string_view> vps;
  std::optional<std::string_view> sps;
  std::optional<std::string_view> pps;
  // Items are split at semicolons and trimmed, so "a=1; b=2" yields both names without the space.
  // If a name comes twice, the later value wins.
  while (!parameters.empty()) {
    const size_t end = parameters.find(';');
    const std::string_view item = trim(parameters.substr(0, end));
    parameters = end == std::string_view::npos ? std::string_view() : parameters.substr(end + 1);
    // Only the first equals sign separates name and value; base64 padding at the end of a value
    // stays part of it.
    const size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      continue;
    }
    const std::string_view name = item.substr(0, equals);
    const std::string_view value = item.substr(equals + 1);
    if (name == "sprop-parameter-sets") {
      h264Sets = value;
    } else if (name == "sprop-vps") {
      vps = value;
    } else if (name == "sprop-sps") {
      sps = value;
    } else if (name == "sprop-pps") {
      pps = value;
    }
  }
  if (codec == SdpStreamDescription::Codec::H265) {
    // We write all three; one the phone did not send is empty, and the decoder learns it in-band.
    if (!vps || !sps || !pps) {
      return false;
    }
    for (const std::string_view set : {*vps, *sps, *pps}) {
      if (!trim(set).empty() && !appendParameterSet(set, out)) {
        return false;
      }
    }
    // If all three are present but empty, this succeeds and adds nothing to out.
    return true;
  }
  if (h264Sets.empty()) {
    return false;
  }
  // "A,B" gives two NAL units, each behind its own start code. An empty piece, as in "A,,B",
  // refuses the whole list, while a single comma at the end is accepted because nothing is left to
  // read.
  while (!h264Sets.empty()) {
    const size_t comma = h264Sets.find(',');
    if (!appendParameterSet(h264Sets.substr(0, comma), out)) {
      return false;
    }
    h264Sets = comma == std::string_view::npos ? std::string_view() : h264Sets.substr(comma + 1);
  }
  return true;
}

}  // namespace

std::optional<SdpStreamDescription> SdpStreamDescription::parse(std::string_view text) {
  // We write no NUL; past one, the address check and the base64 decoder, which read C strings, see nothing.
  if (text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  SdpStreamDescription description;
  bool haveAddress = false;
  bool haveMedia = false;
  bool haveCodec = false;
  // A view into the caller's text, which stays valid while text itself is moved forward line by
  // line.
  std::string_view fmtp;
  bool haveCrypto = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (consume(line, "c=")) {
      // One connection address, before or in the one medium.
      if (haveAddress || !consume(line, "IN IP4 ")) {
        return std::nullopt;
      }
      // The binary form serves only as a check; the description keeps the address as text.
      in_addr parsed{};
      description.address = std::string(line);
      if (inet_pton(AF_INET, description.address.c_str(), &parsed) != 1) {
        return std::nullopt;
      }
      haveAddress = true;
    } else if (consume(line, "m=")) {
      if (haveMedia || !consume(line, "video ")) {
        return std::nullopt;
      }
      const size_t space = line.find(' ');
      if (space == std::string_view::npos || !readNumber(line.substr(0, space), description.port) ||
          description.port == 0) {
        return std::nullopt;
      }
      line.remove_prefix(space + 1);
      unsigned payloadType = 0;
      // The rest of the line must be one number, so a list such as "96 97" is refused. 96 to 127
      // is RTP's range for dynamic payload types, whose codec the rtpmap line names.
      if (!consume(line, "RTP/AVP ") || !readNumber(line, payloadType) || payloadType < 96 || payloadType > 127) {
        return std::nullopt;
      }
      description.payloadType = static_cast<uint8_t>(payloadType);
      haveMedia = true;
    } else if (consume(line, "a=rtpmap:")) {
      const size_t space = line.find(' ');
      unsigned payloadType = 0;
      // Before the m= line there is no payload type to compare with, so an earlier rtpmap is
      // refused.
      if (!haveMedia || haveCodec || space == std::string_view::npos ||
          !readNumber(line.substr(0, space), payloadType) || payloadType != description.payloadType) {
        return std::nullopt;
      }
      const std::string_view encoding = line.substr(space + 1);
      if (encoding == "H264/90000") {
        description.codec = Codec::H264;
      } else if (encoding == "H265/90000") {
        description.codec = Codec::H265;
      } else {
        return std::nullopt;
      }
      haveCodec = true;
    } else if (consume(line, "a=fmtp:")) {
      const size_t space = line.find(' ');
      unsigned payloadType = 0;
      if (!haveMedia || !fmtp.empty() || space == std::string_view::npos ||
          !readNumber(line.substr(0, space), payloadType) || payloadType != description.payloadType) {
        return std::nullopt;
      }
      fmtp = line.substr(space + 1);
      // fmtp has no flag of its own: being non-empty is what marks it as seen, so an empty one
      // cannot be let through.
      if (fmtp.empty()) {
        return std::nullopt;
      }
    } else if (consume(line, "a=crypto:")) {
      // "1 <suite> inline:<key and salt>"
      if (!haveMedia || haveCrypto || !consume(line, "1 ")) {
        return std::nullopt;
      }
      const size_t space = line.find(' ');
      if (space == std::string_view::npos) {
        return std::nullopt;
      }
      description.cryptoSuite = std::string(line.substr(0, space));
      std::string_view params = line.substr(space + 1);
      if (description.cryptoSuite != "AES_CM_128_HMAC_SHA1_80" || !consume(params, "inline:")) {
        return std::nullopt;
      }
      description.cryptoParams = std::string(params);
      if (description.cryptoParams.empty()) {
        // An empty key leaves the stream in the clear.
        description.cryptoSuite.clear();
      }
      // Set for an empty key as well, so that a second crypto line is still refused.
      haveCrypto = true;
    }
  }
  // A crypto line is not required. The parameter sets are read last in this test, once the codec
  // is known to be set.
  if (!haveAddress || !haveMedia || !haveCodec || fmtp.empty() ||
      !readParameterSets(fmtp, description.codec, description.parameterSets)) {
    return std::nullopt;
  }
  return description;
}
