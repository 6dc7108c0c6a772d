/*
 * Fetches random bytes from the kernel and writes bytes as lower-case hex, two digits each.
 */
#include "SecureRandom.h"

#include <sys/random.h>

#include <cerrno>

namespace vclink {

std::optional<std::string> SecureRandom::bytes(size_t count) {
  std::string out(count, '\0');
  size_t filled = 0;
  while (filled < count) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop asks
    // for the rest until the string is full.
    const ssize_t got = ::getrandom(out.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::nullopt;
    }
    filled += static_cast<size_t>(got);
  }
  return out;
}

std::string SecureRandom::toHex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Without the cast a negative char would give a negative index.
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xF]);
  }
  return out;
}

}  // namespace vclink
