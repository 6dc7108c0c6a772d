#pragma once
#include <memory>

#include "DecoderTransform.h"
#include "MftStatus.h"

namespace platform::mft {

// A loaded decoder library. startup before creating transforms, shutdown after the last one is gone;
// the module itself must outlive nothing it created (transforms keep the library mapped themselves).
class TransformModule {
 public:
  virtual ~TransformModule() = default;

  virtual MftStatus startup() = 0;
  virtual void shutdown() = 0;
  virtual MftStatus createH264Decoder(std::unique_ptr<DecoderTransform>* transform) = 0;
};

}  // namespace platform::mft
