/*
 * Converts between JSON string escapes and the bytes they stand for: digit, letter and surrogate
 * helpers for reading, UTF-8 output, and escaping for writing. The functions share no state, and
 * the append functions add to the end of the caller's string. In writing, appendEscaped passes
 * control characters without a short form to appendHexEscape.
 */
#include "jsontext/JsonText.h"

namespace jsontext {

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

char shortEscapeValue(char letter) {
  switch (letter) {
    case '"':
    case '\\':
    case '/':
      return letter;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return '\0';
  }
}

bool isHighSurrogate(uint32_t code) { return code >= 0xD800 && code <= 0xDBFF; }

bool isLowSurrogate(uint32_t code) { return code >= 0xDC00 && code <= 0xDFFF; }

// Each half carries ten bits: D83D and DE00 give 0x3D << 10 | 0x200 = 0xF600, plus 0x10000 is
// U+1F600. The masks hide wrong input, so test both halves first.
uint32_t combineSurrogates(uint32_t high, uint32_t low) { return 0x10000 + (((high & 0x3FF) << 10) | (low & 0x3FF)); }

// U+20AC takes the three-byte branch: E2, 82, AC.
void appendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

bool appendEscaped(std::string& out, unsigned char byte) {
  switch (byte) {
    case '"':
      out += "\\\"";
      return true;
    case '\\':
      out += "\\\\";
      return true;
    case '\b':
      out += "\\b";
      return true;
    case '\f':
      out += "\\f";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '\t':
      out += "\\t";
      return true;
    default:
      // The byte is unsigned, so UTF-8 bytes from 0x80 up are not mistaken for control characters.
      if (byte < 0x20) {
        appendHexEscape(out, byte);
        return true;
      }
      return false;
  }
}

void appendHexEscape(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0xF]);
}

}  // namespace jsontext
