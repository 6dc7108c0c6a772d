#pragma once
#include <string>

#include "TransformProvider.h"

namespace platform::mft {

// Decoders on OpenH264, loaded by name at run time (the library is not linked).
class OpenH264Provider final : public TransformProvider {
 public:
  static constexpr const char* kDefaultLibrary = "libopenh264.so.7";

  explicit OpenH264Provider(std::string libraryName = kDefaultLibrary);
  std::unique_ptr<TransformModule> load(std::string* reason) override;

 private:
  std::string m_libraryName;
};

}  // namespace platform::mft
