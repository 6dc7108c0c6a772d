#pragma once
#include <cstddef>
#include <cstdint>

#include "MediaType.h"

namespace platform::mft {

// The caller's own picture memory, lent to a transform so that an output picture is written there once
// instead of into the sample's buffer and then copied again. Asked for only when a picture is ready.
class PictureTarget {
 public:
  virtual ~PictureTarget() = default;
  // Planes (Y, U, V) and their strides for a picture of `size`, valid until the output call returns;
  // false when the caller has none for that size (the picture then goes into the buffer).
  virtual bool planesFor(const FrameSize& size, uint8_t* planes[3], size_t strides[3]) = 0;
};

}  // namespace platform::mft
