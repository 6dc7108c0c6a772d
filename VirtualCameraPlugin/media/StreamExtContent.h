#pragma once
#include <cstddef>
#include <cstdint>

// The phone may mark key frames with a trailer of its own after the picture: a 12-byte block at offset O
// holding O as a 32-bit big-endian number, then a length byte n, then "RFBE" as the last non-zero bytes:
//   ... [O: V(4) + 8 more] ... [L-4: n] [L-3..L: "RFBE"] [zero padding]   with O = L - 4 - n.
// Packets whose byte 3 (masked with 0x7E) is 0x26 carry it; the block is cleared before decoding.
class StreamExtContent {
 public:
  enum class Verdict {
    Unmarked,  // not a marked packet: decode as it is
    Cleared,   // a plausible trailer; its 12-byte block is now zero
    Drop,      // marked, but the trailer is missing, implausible or does not fit inside the packet
  };

  // Reads and writes only data[0 .. size-1] (the packet's payload, without FFmpeg's padding).
  static Verdict apply(uint8_t* data, size_t size);

  static constexpr uint8_t kMarkMask = 0x7E;
  static constexpr uint8_t kMark = 0x26;
  static constexpr size_t kBlockSize = 12;
  // How far the number in the block may lie from the block's own offset.
  static constexpr int64_t kPlausibleDistance = 100;
};
