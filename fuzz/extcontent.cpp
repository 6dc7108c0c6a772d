// Runs the key-frame trailer rule over arbitrary packets, in an exactly sized heap copy so that any read
// or write outside the packet is caught, and checks what it may change: nothing unless it clears, and
// then only the 12-byte block that the trailer points at.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "media/StreamExtContent.h"
#include "support/FuzzProcess.h"

namespace {

using fuzzprocess::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto packet = std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
  if (size > 0) {
    std::memcpy(packet.get(), data, size);
  }
  const StreamExtContent::Verdict verdict = StreamExtContent::apply(size == 0 ? nullptr : packet.get(), size);
  size_t changedFirst = size;
  size_t changedLast = 0;
  for (size_t i = 0; i < size; ++i) {
    if (packet[i] != data[i]) {
      check(packet[i] == 0, "only zeros are written");
      changedFirst = changedFirst == size ? i : changedFirst;
      changedLast = i;
    }
  }
  if (verdict != StreamExtContent::Verdict::Cleared) {
    check(changedFirst == size, "a packet that is not cleared stays as it was");
    return 0;
  }
  check(size >= 4 && (data[3] & 0x7E) == 0x26, "only marked packets are cleared");
  if (changedFirst != size) {
    check(changedLast - changedFirst < StreamExtContent::kBlockSize, "at most one block is cleared");
  }
  // The cleared bytes are the block the trailer points at, as found in the packet before the call.
  size_t last = size;
  while (last > 0 && data[last - 1] == 0) {
    --last;
  }
  check(last >= 5 && std::memcmp(data + last - 4, "RFBE", 4) == 0, "a cleared packet has the mark");
  const size_t offset = last - 5 - data[last - 5];
  check(offset + StreamExtContent::kBlockSize <= size, "the block lies inside the packet");
  if (changedFirst != size) {
    check(changedFirst >= offset && changedLast < offset + StreamExtContent::kBlockSize, "only the block is cleared");
  }
  return 0;
}
