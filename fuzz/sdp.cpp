// Parses arbitrary text as our SDP file and checks what an accepted description promises the stream
// input that opens a URL from it: a dotted IPv4 address exactly as it prints, a port, a dynamic payload
// type, parameter sets behind start codes (for H.265 possibly none: it may learn them in-band), and either
// no crypto or our suite with a key.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/SdpStreamDescription.h"
#include "support/FuzzProcess.h"

namespace {

using fuzzprocess::check;

constexpr std::string_view kStartCode("\0\0\0\1", 4);

size_t countStartCodes(const std::vector<uint8_t>& bytes) {
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  size_t count = 0;
  for (size_t at = view.find(kStartCode); at != std::string_view::npos; at = view.find(kStartCode, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<SdpStreamDescription> description = SdpStreamDescription::parse(text);
  if (!description) {
    return 0;
  }
  check(text.find('\0') == std::string_view::npos, "a text with a NUL is not ours");
  in_addr address{};
  char printed[INET_ADDRSTRLEN] = {};
  check(inet_pton(AF_INET, description->address.c_str(), &address) == 1 &&
            inet_ntop(AF_INET, &address, printed, sizeof(printed)) != nullptr && description->address == printed,
        "the address is dotted IPv4 and nothing else");
  check(description->port != 0, "a port");
  check(description->payloadType >= 96 && description->payloadType <= 127, "a dynamic payload type");
  const std::vector<uint8_t>& sets = description->parameterSets;
  // H.265 sets the phone did not send are learnt in-band: none at all is allowed there.
  const bool h265 = description->codec == SdpStreamDescription::Codec::H265;
  if (!h265 || !sets.empty()) {
    check(sets.size() > kStartCode.size() && std::memcmp(sets.data(), kStartCode.data(), kStartCode.size()) == 0,
          "parameter sets begin with a start code");
  }
  check(h265 || countStartCodes(sets) >= 1U, "every H.264 description has its parameter sets");
  check(description->cryptoSuite.empty() == description->cryptoParams.empty(), "a suite goes with a key");
  check(description->cryptoSuite.empty() || description->cryptoSuite == "AES_CM_128_HMAC_SHA1_80", "only our suite");
  return 0;
}
