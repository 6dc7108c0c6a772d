#pragma once
#include <memory>

#include "TransformModule.h"

namespace platform::mft {

class OpenH264Library;

// The loaded OpenH264: it needs no global start-up, but the contract's order (startup before the
// first decoder) is kept so that callers behave the same on every backend.
class OpenH264Module final : public TransformModule {
 public:
  explicit OpenH264Module(std::shared_ptr<OpenH264Library> library);

  MftStatus startup() override;
  void shutdown() override;
  MftStatus createH264Decoder(std::unique_ptr<DecoderTransform>* transform) override;

 private:
  std::shared_ptr<OpenH264Library> m_library;
  bool m_started = false;
};

}  // namespace platform::mft
