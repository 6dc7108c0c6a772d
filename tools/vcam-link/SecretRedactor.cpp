#include "SecretRedactor.h"

#include <array>
#include <cctype>

namespace vclink {

namespace {

constexpr std::array<std::string_view, 2> kSecretNames = {"key", "token"};

bool equalsIgnoreCase(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) {
    return false;
  }
  for (size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) {
      return false;
    }
  }
  return true;
}

// The quote at a position, plain ('"') or escaped once ('\"'); its length, or 0.
size_t quoteAt(std::string_view text, size_t at, bool escaped) {
  if (escaped) {
    return text.substr(at, 2) == "\\\"" ? 2 : 0;
  }
  return at < text.size() && text[at] == '"' ? 1 : 0;
}

size_t skipSpaces(std::string_view text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
    ++at;
  }
  return at;
}

// If a secret member's value starts after the name's closing quote at 'at', the end of that value's
// text (before its closing quote); else npos.
size_t valueEnd(std::string_view text, size_t at, bool escaped, size_t* valueStart) {
  at = skipSpaces(text, at);
  if (at >= text.size() || text[at] != ':') {
    return std::string_view::npos;
  }
  at = skipSpaces(text, at + 1);
  const size_t open = quoteAt(text, at, escaped);
  if (open == 0) {
    return std::string_view::npos;
  }
  at += open;
  *valueStart = at;
  while (at < text.size()) {
    if (quoteAt(text, at, escaped) != 0) {
      return at;
    }
    if (text[at] != '\\') {
      ++at;
    } else if (!escaped || text.substr(at, 2) != "\\\\") {
      at += 2;  // a plain escape, or an escaped character of the outer text
    } else {
      // An escape of the inner text ("\\" then the escaped character, itself perhaps escaped once more).
      at += 2;
      at += at < text.size() && text[at] == '\\' ? 2 : 1;
    }
  }
  return text.size();  // the value runs to the end: hide all of it
}

}  // namespace

std::string SecretRedactor::redact(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  size_t at = 0;
  while (at < text.size()) {
    bool matched = false;
    if (text[at] == '"') {
      const bool escaped = at > 0 && text[at - 1] == '\\';
      for (std::string_view name : kSecretNames) {
        const size_t nameStart = at + 1;
        if (!equalsIgnoreCase(text, nameStart, name)) {
          continue;
        }
        const size_t close = nameStart + name.size();
        const size_t closeLength = quoteAt(text, close, escaped);
        if (closeLength == 0) {
          continue;
        }
        size_t valueStart = 0;
        const size_t end = valueEnd(text, close + closeLength, escaped, &valueStart);
        if (end == std::string_view::npos) {
          continue;
        }
        out.append(text.substr(copied, valueStart - copied));
        out += "***";
        copied = end;
        at = end;
        matched = true;
        break;
      }
    }
    if (!matched) {
      ++at;
    }
  }
  out.append(text.substr(copied < text.size() ? copied : text.size()));
  return out;
}

}  // namespace vclink
