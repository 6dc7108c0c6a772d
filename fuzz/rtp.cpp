// Cuts the input into packets, each behind a 2-byte big-endian length (the last one takes what is left),
// and feeds them to an H.264 and an H.265 depacketizer from exactly sized heap copies, so that any read
// outside a packet is caught. Every unit that comes out must be Annex B from its first byte, hold at least
// one NAL unit header and stay within the size limit; and there are never more units than packets.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "media/RtpDepacketizer.h"
#include "support/FuzzProcess.h"

namespace {

using fuzzprocess::check;
using Codec = SdpStreamDescription::Codec;

constexpr uint8_t kPayloadType = 96;
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

struct Stream {
  explicit Stream(Codec codec) : depacketizer(codec, kPayloadType), headerSize(codec == Codec::H264 ? 1 : 2) {}

  void push(const uint8_t* packet, size_t size) {
    depacketizer.push(packet, size);
    while (std::optional<RtpDepacketizer::AccessUnit> unit = depacketizer.pop()) {
      check(unit->bytes.size() >= sizeof(kStartCode) + headerSize, "a unit holds a NAL unit header");
      check(std::memcmp(unit->bytes.data(), kStartCode, sizeof(kStartCode)) == 0, "a unit begins with a start code");
      check(unit->bytes.size() <= RtpDepacketizer::kMaxAccessUnit, "a unit is within the limit");
      ++units;
    }
  }

  RtpDepacketizer depacketizer;
  const size_t headerSize;
  size_t units = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Stream h264(Codec::H264);
  Stream h265(Codec::H265);
  size_t packets = 0;
  while (size >= 2) {
    const size_t length = std::min<size_t>((size_t{data[0]} << 8) | data[1], size - 2);
    data += 2;
    size -= 2;
    auto packet = std::make_unique<uint8_t[]>(length == 0 ? 1 : length);
    std::memcpy(packet.get(), data, length);
    h264.push(packet.get(), length);
    h265.push(packet.get(), length);
    ++packets;
    data += length;
    size -= length;
  }
  // Each unit takes at least one packet's NAL data, and a packet adds to one unit only.
  check(h264.units <= packets && h265.units <= packets, "no more units than packets");
  return 0;
}
