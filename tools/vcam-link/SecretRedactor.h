#pragma once
#include <string>
#include <string_view>

namespace vclink {

// Hides secrets in text about to be logged: the value of every JSON member named "key" or "token"
// (any letter case, also inside a JSON text that is itself escaped into a string) becomes "***".
class SecretRedactor {
 public:
  static std::string redact(std::string_view text);
};

}  // namespace vclink
