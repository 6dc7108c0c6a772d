#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "MftStatus.h"

namespace platform::mft {

class PictureTarget;

// A block of bytes with a capacity (max length) and a filled part (current length). The bytes are not
// cleared on creation: a buffer is filled before it is read, and clearing a picture-sized block for
// every frame would cost as much as the copy into it.
class MediaBuffer {
 public:
  // Null when the memory cannot be had.
  static std::unique_ptr<MediaBuffer> create(size_t maxLength);

  uint8_t* data() { return m_data.get(); }
  const uint8_t* data() const { return m_data.get(); }
  size_t maxLength() const { return m_maxLength; }
  size_t currentLength() const { return m_currentLength; }
  MftStatus setCurrentLength(size_t length);

 private:
  MediaBuffer() = default;
  std::unique_ptr<uint8_t[]> m_data;
  size_t m_maxLength = 0;
  size_t m_currentLength = 0;
};

// One unit of media going in or out of a transform. The time travels with the data: an input's time
// comes back on the picture decoded from it.
struct MediaSample {
  std::unique_ptr<MediaBuffer> buffer;
  int64_t time = 0;
  // Output only, optional: where the caller would like the picture. A transform that honours it sets
  // `inTarget` and leaves the buffer empty; one that does not fills the buffer as usual.
  PictureTarget* target = nullptr;
  bool inTarget = false;
};

}  // namespace platform::mft
