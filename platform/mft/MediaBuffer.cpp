/*
 * Allocates buffers without throwing and keeps the current length within the capacity; a length
 * beyond it is refused and the old one stays.
 */
#include "MediaBuffer.h"

#include <new>

namespace platform::mft {

std::unique_ptr<MediaBuffer> MediaBuffer::create(size_t maxLength) {
  std::unique_ptr<MediaBuffer> buffer(new (std::nothrow) MediaBuffer());
  if (!buffer) {
    return nullptr;
  }
  // A zero capacity is valid and leaves data() null.
  if (maxLength > 0) {
    buffer->m_data = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[maxLength]);
    if (!buffer->m_data) {
      return nullptr;
    }
  }
  buffer->m_maxLength = maxLength;
  return buffer;
}

MftStatus MediaBuffer::setCurrentLength(size_t length) {
  if (length > m_maxLength) {
    return MFT_E_INVALID_ARGUMENT;
  }
  m_currentLength = length;
  return MFT_OK;
}

}  // namespace platform::mft
