/*
 * Makes decoders that share one loaded library, and refuses to make any before startup or after
 * shutdown; shutdown only clears a flag, so decoders already made are not touched by it.
 */
#include "OpenH264Module.h"

#include <utility>

#include "OpenH264Library.h"
#include "OpenH264Transform.h"

namespace platform::mft {

OpenH264Module::OpenH264Module(std::shared_ptr<OpenH264Library> library) : m_library(std::move(library)) {}

MftStatus OpenH264Module::startup() {
  m_started = true;
  return MFT_OK;
}

void OpenH264Module::shutdown() { m_started = false; }

MftStatus OpenH264Module::createH264Decoder(std::unique_ptr<DecoderTransform>* transform) {
  if (transform == nullptr) {
    return MFT_E_INVALID_ARGUMENT;
  }
  if (!m_started) {
    return MFT_E_NOT_STARTED;
  }
  return OpenH264Transform::create(m_library, transform);
}

}  // namespace platform::mft
