#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace vclink {

// Bytes from the kernel's random source, for secrets (pairing tokens, SRTP keys).
class SecureRandom {
 public:
  // None when the kernel gives no randomness (never silently weaker bytes).
  static std::optional<std::string> bytes(size_t count);
  static std::string toHex(const std::string& bytes);
};

}  // namespace vclink
