// The key-frame trailer rule over crafted packets: what it leaves, clears or drops.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/StreamExtContent.h"

namespace {

using Verdict = StreamExtContent::Verdict;

constexpr size_t kPayload = 120;  // bytes of picture before the block

// A marked packet (byte 3 = 0x26): payload, the 12-byte block at O holding `value`, `gap` bytes up to the
// length byte n = 12 + gap, "RFBE", then `padding` zero bytes.
std::vector<uint8_t> marked(int64_t value, size_t gap = 0, size_t padding = 0) {
  std::vector<uint8_t> packet(kPayload, 0x11);
  packet[0] = packet[1] = 0;
  packet[2] = 1;
  packet[3] = 0x26;
  const auto v = static_cast<uint32_t>(value);
  for (int shift : {24, 16, 8, 0}) {
    packet.push_back(static_cast<uint8_t>(v >> shift));
  }
  packet.insert(packet.end(), 8 + gap, 0x22);
  packet.push_back(static_cast<uint8_t>(12 + gap));
  for (char c : std::string("RFBE")) {
    packet.push_back(static_cast<uint8_t>(c));
  }
  packet.insert(packet.end(), padding, 0);
  return packet;
}

struct TrailerCase {
  const char* name;
  std::vector<uint8_t> packet;
  Verdict verdict;
};

std::vector<uint8_t> withLengthByte(std::vector<uint8_t> packet, uint8_t n) {
  packet[packet.size() - 5] = n;
  return packet;
}

std::vector<uint8_t> truncatedMark() {
  std::vector<uint8_t> packet = marked(kPayload);
  packet.back() = 'X';
  return packet;
}

TEST(StreamExtContent, TrailerTable) {
  const int64_t o = kPayload;
  const TrailerCase cases[] = {
      // Not marked: left alone whatever follows.
      {"four-byte start code", {0, 0, 0, 1, 0x65, 0x88, 'R', 'F', 'B', 'E'}, Verdict::Unmarked},
      {"mark bits differ", {0, 0, 1, 0x28, 1, 2, 3}, Verdict::Unmarked},
      {"shorter than the mark", {0, 0, 1}, Verdict::Unmarked},
      {"mark with the other bits set",
       [] {
         std::vector<uint8_t> packet = marked(kPayload);
         packet[3] = 0xA7;  // 0xA7 & 0x7E == 0x26
         return packet;
       }(),
       Verdict::Cleared},
      // Valid trailers, with or without padding behind them.
      {"valid", marked(o), Verdict::Cleared},
      {"valid with zero padding", marked(o, 0, 64), Verdict::Cleared},
      {"valid with a longer trailer", marked(o, 20), Verdict::Cleared},
      {"V = O + 100", marked(o + 100), Verdict::Cleared},
      {"V = O - 100", marked(o - 100), Verdict::Cleared},
      {"V = 0", marked(0), Verdict::Drop},
      // Implausible.
      {"V = O + 101", marked(o + 101), Verdict::Drop},
      {"V = O - 101", marked(o - 101), Verdict::Drop},
      {"V far away (unsigned)", marked(0xFFFFFFFFLL), Verdict::Drop},
      // Missing.
      {"no RFBE", truncatedMark(), Verdict::Drop},
      {"all zero after the mark", {0, 0, 1, 0x26, 0, 0, 0, 0}, Verdict::Drop},
      {"RFBE with nothing before it", {0, 0, 1, 0x26, 'R', 'F', 'B', 'E'}, Verdict::Drop},
      // Out of bounds: n points before the packet, or the block would run past the length byte's room.
      {"n reaches before the packet", withLengthByte(marked(o), 250), Verdict::Drop},
      {"n leaves no room for the block", withLengthByte(marked(o), static_cast<uint8_t>(kPayload + 12)), Verdict::Drop},
  };
  for (const TrailerCase& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    std::vector<uint8_t> packet = testCase.packet;
    EXPECT_EQ(StreamExtContent::apply(packet.data(), packet.size()), testCase.verdict);
    if (testCase.verdict != Verdict::Cleared) {
      EXPECT_EQ(packet, testCase.packet);  // a packet that is not cleared is not touched
      continue;
    }
    // Exactly the 12 bytes at O became zero; the picture and the mark are intact.
    const size_t offset = packet.size() - testCase.packet.size() + kPayload;
    for (size_t i = 0; i < packet.size(); ++i) {
      if (i >= offset && i < offset + 12) {
        EXPECT_EQ(packet[i], 0) << "byte " << i;
      } else {
        EXPECT_EQ(packet[i], testCase.packet[i]) << "byte " << i;
      }
    }
  }
}

// A block that would end past the packet's last byte is not written, even when n and O check out.
TEST(StreamExtContent, BlockMustEndInsideThePacket) {
  // n = 4: O = L - 8, and the block O..O+11 would run 4 bytes past "RFBE".
  std::vector<uint8_t> packet(kPayload, 0x11);
  packet[3] = 0x26;
  const size_t offset = packet.size();
  for (int shift : {24, 16, 8, 0}) {
    packet.push_back(static_cast<uint8_t>(offset >> shift));
  }
  packet.push_back(4);
  for (char c : std::string("RFBE")) {
    packet.push_back(static_cast<uint8_t>(c));
  }
  const std::vector<uint8_t> before = packet;
  EXPECT_EQ(StreamExtContent::apply(packet.data(), packet.size()), Verdict::Drop);
  EXPECT_EQ(packet, before);
  // The same packet with room behind it (padding within the packet) is cleared.
  packet.insert(packet.end(), 4, 0);
  EXPECT_EQ(StreamExtContent::apply(packet.data(), packet.size()), Verdict::Cleared);
}

}  // namespace
