#pragma once
#include <memory>
#include <string>

#include "TransformModule.h"

namespace platform::mft {

// Where decoder libraries come from: loaded at run time, so that the plug-in loads on a system
// without them and only the decoder's open fails.
class TransformProvider {
 public:
  virtual ~TransformProvider() = default;
  // Null when the library or one of its functions is missing; reason then says which.
  virtual std::unique_ptr<TransformModule> load(std::string* reason) = 0;
};

// The process-wide provider: OpenH264 (libopenh264.so.7) unless one was installed. Thread-safe; a
// caller keeps the provider it got alive while it uses it.
std::shared_ptr<TransformProvider> transformProvider();
// Installs a provider (tests: fakes or a library that is not there); null restores the default.
// Returns the previous one.
std::shared_ptr<TransformProvider> setTransformProvider(std::shared_ptr<TransformProvider> provider);

}  // namespace platform::mft
