#include "StreamExtContent.h"

#include <cstring>

StreamExtContent::Verdict StreamExtContent::apply(uint8_t* data, size_t size) {
  if (data == nullptr || size < 4 || (data[3] & kMarkMask) != kMark) {
    return Verdict::Unmarked;
  }
  size_t last = size;  // index of the last non-zero byte, once found
  while (last > 0 && data[last - 1] == 0) {
    --last;
  }
  if (last == 0) {
    return Verdict::Drop;
  }
  --last;
  if (last < 4 || std::memcmp(data + last - 3, "RFBE", 4) != 0) {
    return Verdict::Drop;
  }
  const size_t n = data[last - 4];
  // The block and the length byte must both lie before the mark: L >= 4 + n + 12 keeps O at 12 or more,
  // and the block must end inside the packet.
  if (last < 4 + n + kBlockSize) {
    return Verdict::Drop;
  }
  const size_t offset = last - 4 - n;
  if (offset + kBlockSize > size) {
    return Verdict::Drop;
  }
  const int64_t value = (int64_t{data[offset]} << 24) | (int64_t{data[offset + 1]} << 16) |
                        (int64_t{data[offset + 2]} << 8) | int64_t{data[offset + 3]};
  const int64_t distance = value - static_cast<int64_t>(offset);
  if (distance < -kPlausibleDistance || distance > kPlausibleDistance) {
    return Verdict::Drop;
  }
  std::memset(data + offset, 0, kBlockSize);
  return Verdict::Cleared;
}
