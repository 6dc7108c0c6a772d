// The depacketizer against crafted RTP packets: H.264 and H.265 payloads built field by field, whole,
// aggregated and fragmented, with the losses, restarts and bad headers a network hands us.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/RtpDepacketizer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Codec = SdpStreamDescription::Codec;
using AccessUnit = RtpDepacketizer::AccessUnit;

constexpr uint8_t kPayloadType = 96;
constexpr uint32_t kSsrc = 0x1234ABCD;

// One RTP packet by its fields; wire() lays it out as it travels.
struct Packet {
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  bool marker = false;
  Bytes payload{};
  uint8_t payloadType = kPayloadType;
  uint32_t ssrc = kSsrc;
  uint8_t csrcs = 0;                 // how many 4-byte CSRC entries follow the fixed header
  std::optional<Bytes> extension{};  // the extension's words, behind its 4-byte header
  uint8_t padding = 0;               // bytes after the payload, the last of them holding the count

  Bytes wire() const {
    Bytes out = {static_cast<uint8_t>(0x80 | (padding != 0 ? 0x20 : 0) | (extension ? 0x10 : 0) | csrcs),
                 static_cast<uint8_t>((marker ? 0x80 : 0) | payloadType)};
    putWord(out, sequence, 2);
    putWord(out, timestamp, 4);
    putWord(out, ssrc, 4);
    for (uint32_t i = 0; i < csrcs; ++i) {
      putWord(out, 0xC0000000U + i, 4);
    }
    if (extension) {
      putWord(out, 0xBEDE, 2);
      putWord(out, extension->size() / 4, 2);
      out.insert(out.end(), extension->begin(), extension->end());
    }
    out.insert(out.end(), payload.begin(), payload.end());
    if (padding != 0) {
      out.insert(out.end(), padding - 1, 0);
      out.push_back(padding);
    }
    return out;
  }

  static void putWord(Bytes& out, uint64_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
      out.push_back(static_cast<uint8_t>(value >> shift));
    }
  }
};

// A NAL unit: its header, then `bodySize` bytes that differ from one unit to the next.
Bytes nal(Bytes header, size_t bodySize) {
  const uint8_t seed = static_cast<uint8_t>(size_t{header[0]} * 31 + bodySize);
  for (size_t i = 0; i < bodySize; ++i) {
    header.push_back(static_cast<uint8_t>(seed + i * 7));
  }
  return header;
}

// H.264 NAL units of NRI 3 (H.265 ones of layer 0, temporal id 0).
Bytes h264(uint8_t type, size_t bodySize = 6) { return nal({static_cast<uint8_t>(0x60 | type)}, bodySize); }
Bytes h265(uint8_t type, size_t bodySize = 6) { return nal({static_cast<uint8_t>(type << 1), 0x01}, bodySize); }

// The body of `unit` cut into `pieces` fragmentation-unit payloads of the codec.
std::vector<Bytes> fragments(Codec codec, const Bytes& unit, size_t pieces) {
  const size_t headerSize = codec == Codec::H264 ? 1 : 2;
  const size_t body = unit.size() - headerSize;
  std::vector<Bytes> out;
  for (size_t i = 0; i < pieces; ++i) {
    const size_t begin = headerSize + body * i / pieces;
    const size_t end = headerSize + body * (i + 1) / pieces;
    const uint8_t edges = static_cast<uint8_t>((i == 0 ? 0x80 : 0) | (i + 1 == pieces ? 0x40 : 0));
    Bytes payload;
    if (codec == Codec::H264) {
      payload = {static_cast<uint8_t>((unit[0] & 0xE0) | 28), static_cast<uint8_t>(edges | (unit[0] & 0x1F))};
    } else {
      payload = {static_cast<uint8_t>((unit[0] & 0x81) | (49 << 1)), unit[1],
                 static_cast<uint8_t>(edges | ((unit[0] >> 1) & 0x3F))};
    }
    payload.insert(payload.end(), unit.begin() + static_cast<std::ptrdiff_t>(begin),
                   unit.begin() + static_cast<std::ptrdiff_t>(end));
    out.push_back(payload);
  }
  return out;
}

// A NAL unit behind its 16-bit size, as aggregation packets hold them.
Bytes sized(const Bytes& unit) {
  Bytes out = {static_cast<uint8_t>(unit.size() >> 8), static_cast<uint8_t>(unit.size())};
  out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

Bytes stapA(const std::vector<Bytes>& units) {
  Bytes out = {0x78};  // NRI 3, type 24
  for (const Bytes& unit : units) {
    out = concat({out, sized(unit)});
  }
  return out;
}

Bytes ap265(const std::vector<Bytes>& units) {
  Bytes out = {48 << 1, 0x01};
  for (const Bytes& unit : units) {
    out = concat({out, sized(unit)});
  }
  return out;
}

Bytes annexB(const std::vector<Bytes>& units) {
  Bytes out;
  for (const Bytes& unit : units) {
    out = concat({out, {0, 0, 0, 1}, unit});
  }
  return out;
}

// From an exactly sized heap copy, so that the sanitizers catch a read past the packet's end.
void push(RtpDepacketizer& depacketizer, const Bytes& wire) {
  const auto copy = std::make_unique<uint8_t[]>(wire.size());
  std::copy(wire.begin(), wire.end(), copy.get());
  depacketizer.push(copy.get(), wire.size());
}

// Pushes every packet, then takes every complete unit.
std::vector<AccessUnit> run(RtpDepacketizer& depacketizer, const std::vector<Packet>& packets) {
  for (const Packet& packet : packets) {
    push(depacketizer, packet.wire());
  }
  std::vector<AccessUnit> units;
  while (std::optional<AccessUnit> unit = depacketizer.pop()) {
    units.push_back(std::move(*unit));
  }
  return units;
}

std::vector<Bytes> bytesOf(const std::vector<AccessUnit>& units) {
  std::vector<Bytes> out;
  out.reserve(units.size());
  for (const AccessUnit& unit : units) {
    out.push_back(unit.bytes);
  }
  return out;
}

// Fragments of `unit` as packets from `sequence` on, the last one marked.
std::vector<Packet> fragmentPackets(Codec codec, const Bytes& unit, size_t pieces, uint16_t sequence,
                                    uint32_t timestamp) {
  std::vector<Packet> packets;
  for (Bytes& payload : fragments(codec, unit, pieces)) {
    packets.push_back({.sequence = sequence++, .timestamp = timestamp, .payload = std::move(payload)});
  }
  packets.back().marker = true;
  return packets;
}

}  // namespace

// Whole NAL units of one timestamp make one unit, handed on at the marked packet and not before.
TEST(RtpDepacketizer, SingleNalUnitsMakeOneUnitAtTheMarker) {
  RtpDepacketizer depacketizer(Codec::H264, kPayloadType);
  const Bytes sps = h264(7);
  const Bytes pps = h264(8, 3);
  const Bytes idr = h264(5, 40);
  EXPECT_TRUE(run(depacketizer, {{.sequence = 7, .timestamp = 3000, .payload = sps},
                                 {.sequence = 8, .timestamp = 3000, .payload = pps}})
                  .empty());
  const std::vector<AccessUnit> units =
      run(depacketizer, {{.sequence = 9, .timestamp = 3000, .marker = true, .payload = idr}});
  ASSERT_EQ(units.size(), 1U);
  EXPECT_EQ(units[0].bytes, annexB({sps, pps, idr}));
  EXPECT_EQ(units[0].timestamp, 3000);
  EXPECT_TRUE(units[0].key);
}

// FU-A fragments rebuild the NAL unit's header from the indicator's NRI and the FU header's type, across
// the sequence number's wrap; nothing comes out before the last fragment.
TEST(RtpDepacketizer, FuAFragmentsAreJoinedAtTheMarker) {
  RtpDepacketizer depacketizer(Codec::H264, kPayloadType);
  const Bytes idr = nal({0x45}, 3000);  // NRI 2: the indicator's bits, not a constant, make the header
  std::vector<Packet> packets = fragmentPackets(Codec::H264, idr, 4, 65534, 90000);
  const Packet last = packets.back();
  packets.pop_back();
  EXPECT_TRUE(run(depacketizer, packets).empty());
  const std::vector<AccessUnit> units = run(depacketizer, {last});
  ASSERT_EQ(units.size(), 1U);
  EXPECT_EQ(units[0].bytes, annexB({idr}));
  EXPECT_TRUE(units[0].key);  // from the rebuilt type 5, not the indicator's type 28
}

// A STAP-A's units up to the first size that does not fit; the units before it are kept.
TEST(RtpDepacketizer, StapAKeepsTheUnitsThatFit) {
  const Bytes sps = h264(7, 10);
  const Bytes pps = h264(8, 4);
  struct Case {
    const char* name;
    Bytes payload;
    std::vector<Bytes> kept;
  };
  const Case cases[] = {
      {"whole", stapA({sps, pps}), {sps, pps}},
      {"second size runs past the end", concat({stapA({sps}), {0x00, 0x20}, pps}), {sps}},
      {"second size is one byte too many",
       concat({stapA({sps}), {0x00, static_cast<uint8_t>(pps.size() + 1)}, pps}),
       {sps}},
      {"zero size ends the list", concat({stapA({sps}), {0x00, 0x00}, sized(pps)}), {sps}},
      {"a stray last byte", concat({stapA({sps, pps}), {0x05}}), {sps, pps}},
      {"first size too large", concat({{0x78, 0x01, 0x00}, sps}), {}},
      {"no units", {0x78}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtpDepacketizer depacketizer(Codec::H264, kPayloadType);
    const std::vector<AccessUnit> units =
        run(depacketizer, {{.sequence = 1, .timestamp = 10, .marker = true, .payload = c.payload}});
    if (c.kept.empty()) {
      EXPECT_TRUE(units.empty());
    } else {
      ASSERT_EQ(units.size(), 1U);
      EXPECT_EQ(units[0].bytes, annexB(c.kept));
    }
  }
}

// H.265: an aggregation packet of parameter sets, then fragments whose rebuilt header keeps the forbidden
// bit, the layer id's top bit and the second header byte of the payload header.
TEST(RtpDepacketizer, H265AggregatesAndFragments) {
  RtpDepacketizer depacketizer(Codec::H265, kPayloadType);
  const Bytes vps = h265(32, 12);
  const Bytes sps = h265(33, 20);
  const Bytes pps = h265(34, 4);
  const Bytes idr = h265(19, 2500);
  std::vector<Packet> packets = {{.sequence = 100, .timestamp = 5000, .payload = ap265({vps, sps, pps})}};
  for (const Packet& packet : fragmentPackets(Codec::H265, idr, 3, 101, 5000)) {
    packets.push_back(packet);
  }
  const Bytes trail = nal({0x03, 0x0A}, 1800);  // type 1, layer id 33, temporal id 2
  for (const Packet& packet : fragmentPackets(Codec::H265, trail, 2, 104, 8000)) {
    packets.push_back(packet);
  }
  const std::vector<AccessUnit> units = run(depacketizer, packets);
  ASSERT_EQ(units.size(), 2U);
  EXPECT_EQ(units[0].bytes, annexB({vps, sps, pps, idr}));
  EXPECT_EQ(units[0].timestamp, 5000);
  EXPECT_TRUE(units[0].key);
  EXPECT_EQ(units[1].bytes, annexB({trail}));
  EXPECT_EQ(units[1].timestamp, 8000);
  EXPECT_FALSE(units[1].key);
}

TEST(RtpDepacketizer, KeyUnitsAreThoseWithARandomAccessPictureOrParameterSet) {
  struct Case {
    Codec codec;
    uint8_t type;
    bool key;
  };
  const Case cases[] = {
      {Codec::H264, 1, false}, {Codec::H264, 5, true},   {Codec::H264, 6, false},  {Codec::H264, 7, true},
      {Codec::H264, 8, false}, {Codec::H265, 1, false},  {Codec::H265, 15, false}, {Codec::H265, 16, true},
      {Codec::H265, 19, true}, {Codec::H265, 21, true},  {Codec::H265, 22, false}, {Codec::H265, 32, true},
      {Codec::H265, 33, true}, {Codec::H265, 34, false}, {Codec::H265, 39, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.codec == Codec::H264 ? "H.264 type " : "H.265 type ") + std::to_string(c.type));
    RtpDepacketizer depacketizer(c.codec, kPayloadType);
    const Bytes unit = c.codec == Codec::H264 ? h264(c.type) : h265(c.type);
    const Bytes other = c.codec == Codec::H264 ? h264(1) : h265(1);
    const std::vector<AccessUnit> units =
        run(depacketizer, {{.sequence = 1, .timestamp = 10, .payload = other},
                           {.sequence = 2, .timestamp = 10, .marker = true, .payload = unit}});
    ASSERT_EQ(units.size(), 1U);
    EXPECT_EQ(units[0].key, c.key);
  }
}

// Losses and cut-short fragments: the NAL unit being rebuilt goes, the whole ones of its access unit stay,
// and the next unit is not affected.
TEST(RtpDepacketizer, DamagedUnitsKeepTheirWholeNalUnits) {
  const Bytes sei = h264(6, 9);
  const Bytes idr = h264(5, 900);
  const Bytes slice = h264(1, 30);
  const std::vector<Bytes> idrParts = fragments(Codec::H264, idr, 3);
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    std::vector<Bytes> units;
  };
  const Case cases[] = {
      {"a lost middle fragment",
       {{.sequence = 1, .timestamp = 10, .payload = sei},
        {.sequence = 2, .timestamp = 10, .payload = idrParts[0]},
        {.sequence = 4, .timestamp = 10, .marker = true, .payload = idrParts[2]},
        {.sequence = 5, .timestamp = 20, .marker = true, .payload = slice}},
       {annexB({sei}), annexB({slice})}},
      {"fragments whose start was never seen",
       {{.sequence = 2, .timestamp = 10, .payload = idrParts[1]},
        {.sequence = 3, .timestamp = 10, .marker = true, .payload = idrParts[2]},
        {.sequence = 4, .timestamp = 20, .marker = true, .payload = slice}},
       {annexB({slice})}},
      {"the last fragment and its marker lost: the next timestamp ends the unit",
       {{.sequence = 1, .timestamp = 10, .payload = sei},
        {.sequence = 2, .timestamp = 10, .payload = idrParts[0]},
        {.sequence = 3, .timestamp = 10, .payload = idrParts[1]},
        {.sequence = 5, .timestamp = 20, .marker = true, .payload = slice}},
       {annexB({sei}), annexB({slice})}},
      {"a whole NAL unit before the last fragment",
       {{.sequence = 1, .timestamp = 10, .payload = idrParts[0]},
        {.sequence = 2, .timestamp = 10, .payload = sei},
        {.sequence = 3, .timestamp = 10, .marker = true, .payload = idrParts[2]}},
       {annexB({sei})}},
      {"a new start before the last fragment",
       {{.sequence = 1, .timestamp = 10, .payload = idrParts[0]},
        {.sequence = 2, .timestamp = 10, .payload = idrParts[0]},
        {.sequence = 3, .timestamp = 10, .payload = idrParts[1]},
        {.sequence = 4, .timestamp = 10, .marker = true, .payload = idrParts[2]}},
       {annexB({idr})}},
      {"a gap before a whole NAL unit or a first fragment loses nothing",
       {{.sequence = 1, .timestamp = 10, .payload = sei},
        {.sequence = 3, .timestamp = 10, .payload = slice},
        {.sequence = 9, .timestamp = 10, .payload = idrParts[0]},
        {.sequence = 10, .timestamp = 10, .payload = idrParts[1]},
        {.sequence = 11, .timestamp = 10, .marker = true, .payload = idrParts[2]}},
       {annexB({sei, slice, idr})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtpDepacketizer depacketizer(Codec::H264, kPayloadType);
    EXPECT_EQ(bytesOf(run(depacketizer, c.packets)), c.units);
  }
}

// A sender that never marks: each unit comes out when the next timestamp begins.
TEST(RtpDepacketizer, UnmarkedUnitEndsAtTheNextTimestamp) {
  RtpDepacketizer depacketizer(Codec::H264, kPayloadType);
  const Bytes idr = h264(5);
  const Bytes first = h264(1, 8);
  const Bytes second = h264(1, 12);
  EXPECT_TRUE(run(depacketizer, {{.sequence = 1, .timestamp = 3000, .payload = idr}}).empty());
  std::vector<AccessUnit> units = run(depacketizer, {{.sequence = 2, .timestamp = 6000, .payload = first}});
  ASSERT_EQ(units.size(), 1U);
  EXPECT_EQ(units[0].bytes, annexB({idr}));
  EXPECT_EQ(units[0].timestamp, 3000);
  EXPECT_TRUE(units[0].key);

  units = run(depacketizer, {{.sequence = 3, .timestamp = 6000, .payload = second},
                             {.sequence = 4, .timestamp = 9000, .payload = first}});
  ASSERT_EQ(units.size(), 1U);
  EXPECT_EQ(units[0].bytes, annexB({first, second}));
  EXPECT_EQ(units[0].timestamp, 6000);
  EXPECT_FALSE(units[0].key);
}

// The 32-bit RTP clock wraps; the unit timestamps keep counting, and a late unit steps back, not a lap on.
TEST(RtpDepacketizer, TimestampsAreUnwrappedAcrossTheWrap) {
  RtpDepacketizer depacketizer(Codec::H264, kPayloadType);
  const uint32_t stamps[] = {0xFFFFF448U, 0, 3000, 0, 0x7FFFFFFFU};
  const int64_t expected[] = {0xFFFFF448LL, 0x100000000LL, 0x100000BB8LL, 0x100000000LL, 0x17FFFFFFFLL};
  std::vector<Packet> packets;
  uint16_t sequence = 1;
  for (uint32_t stamp : stamps) {
    packets.push_back({.sequence = sequence++, .timestamp = stamp, .marker = true, .payload = h264(1)});
  }
  const std::vector<AccessUnit> units = run(depacketizer, packets);
  ASSERT_EQ(units.size(), std::size(expected));
  for (size_t i = 0; i < units.size(); ++i) {
    EXPECT_EQ(units[i].timestamp, expected[i]) << "unit " << i;
  }
}

// The phone restarts its encoder under a new SSRC: the unit under way is dropped, and the new source's
// first packet cannot continue its fragment even with the next sequence number.
TEST(RtpDepacketizer, NewSourceDropsTheUnitUnderWay) {
  RtpDepacketizer depacketizer(Codec::H264, kPayloadType);
  const Bytes sei = h264(6);
  const Bytes idr = h264(5, 600);
  const Bytes slice = h264(1, 20);
  const std::vector<Bytes> parts = fragments(Codec::H264, idr, 2);
  const std::vector<AccessUnit> units =
      run(depacketizer, {{.sequence = 1, .timestamp = 10, .payload = sei},
                         {.sequence = 2, .timestamp = 10, .payload = parts[0]},
                         {.sequence = 3, .timestamp = 10, .payload = parts[1], .ssrc = 0x55},
                         {.sequence = 4, .timestamp = 10, .marker = true, .payload = slice, .ssrc = 0x55}});
  EXPECT_EQ(bytesOf(units), std::vector<Bytes>{annexB({slice})});
}

// Exactly the limit is kept, one byte more is dropped, and either way the next unit is whole.
TEST(RtpDepacketizer, OversizeUnitIsDroppedAndTheNextKept) {
  constexpr size_t kChunk = 60000;
  for (const size_t extra : {size_t{0}, size_t{1}}) {
    SCOPED_TRACE(extra == 0 ? "at the limit" : "one byte over");
    RtpDepacketizer depacketizer(Codec::H264, kPayloadType);
    // Start code and header make up the rest of the unit.
    const size_t body = RtpDepacketizer::kMaxAccessUnit - 5 + extra;
    const Bytes big = h264(5, body);
    const std::vector<Packet> packets = fragmentPackets(Codec::H264, big, (body + kChunk - 1) / kChunk, 1, 10);
    std::vector<AccessUnit> units = run(depacketizer, packets);
    if (extra == 0) {
      ASSERT_EQ(units.size(), 1U);
      EXPECT_EQ(units[0].bytes.size(), RtpDepacketizer::kMaxAccessUnit);
      EXPECT_EQ(units[0].bytes, annexB({big}));
    } else {
      EXPECT_TRUE(units.empty());
    }
    const Bytes slice = h264(1);
    units = run(
        depacketizer,
        {{.sequence = static_cast<uint16_t>(packets.size() + 1), .timestamp = 20, .marker = true, .payload = slice}});
    EXPECT_EQ(bytesOf(units), std::vector<Bytes>{annexB({slice})});
  }
}

// The CSRC list, a header extension and padding are stepped over, whatever their sizes.
TEST(RtpDepacketizer, HeaderFieldsAroundThePayloadAreSkipped) {
  struct Case {
    std::optional<size_t> extensionWords;
    uint8_t csrcs;
    uint8_t padding;
  };
  const Case cases[] = {{std::nullopt, 2, 0}, {0, 0, 0}, {3, 0, 0}, {std::nullopt, 0, 1}, {2, 15, 255}};
  const Bytes idr = h264(5, 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.csrcs) + " CSRCs, " +
                 (c.extensionWords ? std::to_string(*c.extensionWords) + " extension words" : "no extension") +
                 ", padding " + std::to_string(c.padding));
    RtpDepacketizer depacketizer(Codec::H264, kPayloadType);
    Packet packet{.sequence = 1, .timestamp = 10, .marker = true, .payload = idr, .csrcs = c.csrcs};
    if (c.extensionWords) {
      packet.extension = Bytes(*c.extensionWords * 4, 0xEE);
    }
    packet.padding = c.padding;
    EXPECT_EQ(bytesOf(run(depacketizer, {packet})), std::vector<Bytes>{annexB({idr})});
  }
}

// A dropped packet neither adds to the unit under way nor ends it at its marker. Each case spoils a good
// packet whose payload is 4 bytes, so the edges fall exactly on its end.
TEST(RtpDepacketizer, MalformedPacketsAreDropped) {
  const Bytes sei = h264(6);
  struct Case {
    const char* name;
    void (*shape)(Packet& packet);  // before it is laid out, if given
    void (*spoil)(Bytes& wire);     // after, if given
  };
  const Case cases[] = {
      {"version 0", nullptr, [](Bytes& wire) { wire[0] &= 0x3F; }},
      {"version 1", nullptr, [](Bytes& wire) { wire[0] = static_cast<uint8_t>((wire[0] & 0x3F) | 0x40); }},
      {"version 3", nullptr, [](Bytes& wire) { wire[0] |= 0xC0; }},
      {"another payload type", [](Packet& packet) { packet.payloadType = kPayloadType + 1; }, nullptr},
      {"shorter than the fixed header", nullptr, [](Bytes& wire) { wire.resize(11); }},
      {"no payload", [](Packet& packet) { packet.payload.clear(); }, nullptr},
      {"CSRC list beyond the packet", nullptr, [](Bytes& wire) { wire[0] |= 0x0F; }},
      {"CSRC list takes the whole payload", nullptr, [](Bytes& wire) { wire[0] |= 0x01; }},
      {"extension header beyond the packet", nullptr,
       [](Bytes& wire) {
         wire[0] |= 0x10;
         wire.resize(15);
       }},
      {"extension header takes the whole payload",
       [](Packet& packet) {
         packet.extension = Bytes();
         packet.payload.clear();
       },
       nullptr},
      {"extension words take the whole payload",
       [](Packet& packet) {
         packet.extension = Bytes(8, 0);
         packet.payload.clear();
       },
       nullptr},
      // 16 bytes of words where 8 and the payload's 4 are left.
      {"extension words beyond the packet", [](Packet& packet) { packet.extension = Bytes(8, 0); },
       [](Bytes& wire) { wire[15] = 4; }},
      {"zero padding count", [](Packet& packet) { packet.padding = 1; }, [](Bytes& wire) { wire.back() = 0; }},
      {"padding beyond the packet", [](Packet& packet) { packet.padding = 1; },
       [](Bytes& wire) { wire.back() = static_cast<uint8_t>(wire.size() + 1); }},
      {"padding into the header", [](Packet& packet) { packet.padding = 1; },
       [](Bytes& wire) { wire.back() = static_cast<uint8_t>(wire.size()); }},
      {"padding takes the whole payload", [](Packet& packet) { packet.padding = 1; },
       [](Bytes& wire) { wire.back() = 5; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtpDepacketizer depacketizer(Codec::H264, kPayloadType);
    EXPECT_TRUE(run(depacketizer, {{.sequence = 1, .timestamp = 10, .payload = sei}}).empty());
    Packet packet{.sequence = 2, .timestamp = 10, .marker = true, .payload = h264(5, 3)};
    if (c.shape != nullptr) {
      c.shape(packet);
    }
    Bytes wire = packet.wire();
    if (c.spoil != nullptr) {
      c.spoil(wire);
    }
    push(depacketizer, wire);
    EXPECT_FALSE(depacketizer.pop().has_value());
    const Bytes slice = h264(1);
    EXPECT_EQ(bytesOf(run(depacketizer, {{.sequence = 3, .timestamp = 10, .marker = true, .payload = slice}})),
              std::vector<Bytes>{annexB({sei, slice})});
  }
  RtpDepacketizer depacketizer(Codec::H264, kPayloadType);
  depacketizer.push(nullptr, 0);
  EXPECT_FALSE(depacketizer.pop().has_value());
}
