#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vclink {

// Standard base64 with padding (the form of SDP's "inline:" keys and of parameter sets).
class Base64 {
 public:
  static std::string encode(std::string_view bytes);
  // None for text that is not canonical padded base64.
  static std::optional<std::string> decode(std::string_view text);
};

}  // namespace vclink
