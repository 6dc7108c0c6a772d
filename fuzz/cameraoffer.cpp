// Takes arbitrary bytes as one entry of a camera's offer, as vcam-capture gets it from another program
// through PipeWire, and checks that reading it never goes past it: matching a request against it, and
// saying what it offers in one line.
#include "CameraOffer.h"

#include <spa/param/video/raw.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/FuzzProcess.h"

using fuzzprocess::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // PipeWire hands over whole pods only: a header and as many bytes as it says, at pod alignment.
  if (size < sizeof(spa_pod) || size > 65536) {
    return 0;
  }
  std::vector<uint64_t> aligned((size + 7) / 8);
  std::memcpy(aligned.data(), data, size);
  const auto* pod = reinterpret_cast<const spa_pod*>(aligned.data());
  if (SPA_POD_SIZE(pod) > size) {
    return 0;
  }
  CameraOffer offer;
  offer.add(pod);
  (void)offer.takes(SPA_VIDEO_FORMAT_YUY2, 1280, 720);
  const std::string text = offer.describe();
  check(!text.empty(), "an offer always says something");
  check(text.find('\n') == std::string::npos, "one line");
  return 0;
}
