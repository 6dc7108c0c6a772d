/*
 * Parses JSON text into a JsonValue tree and prints such a tree as text again. JsonParser moves
 * m_pos over the text; a step that fails sets m_error and returns false, and the failure unwinds
 * to parseDocument(), which adds the byte position. A number keeps its double and, where it has
 * one, an exact 64-bit integer, which asInt() and dump() prefer. Bad UTF-8 is refused when parsing
 * but replaced when printing. Reading a value as the wrong type gives an empty result, while set()
 * and push() turn it into the type they need.
 */
#include "JsonValue.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "jsontext/JsonText.h"

namespace vclink {

namespace {

// Length of the well-formed UTF-8 sequence at the start of the text, or 0 when it is not one.
size_t utf8SequenceLength(std::string_view text) {
  // Reads without a bounds check: the text must not be empty, and longer sequences are read only
  // after the size check.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    return 1;
  }
  size_t length = 0;
  // Range of the second byte, which certain leads narrow below.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // 0xC0 and 0xC1 are left out, since they could only spell code points below 0x80 in two bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) {
      low = 0xA0;  // overlong
    } else if (lead == 0xED) {
      high = 0x9F;  // surrogates
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) {
      // A smaller second byte would spell a code point below U+10000, which fits in three bytes.
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F;  // above U+10FFFF
    }
  } else {
    return 0;
  }
  if (text.size() < length) {
    return 0;
  }
  if (byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) {
      return 0;
    }
  }
  return length;
}

}  // namespace

// Empty text is valid.
bool isValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t length = utf8SequenceLength(text.substr(i));
    if (length == 0) {
      return false;
    }
    i += length;
  }
  return true;
}

void appendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t length = utf8SequenceLength(text.substr(i));
      if (length == 0) {
        // U+FFFD replaces one bad byte and reading resumes at the next, so the byte C3 followed by
        // 'a' prints as U+FFFD and 'a'.
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    // DEL is escaped too, so that printed lines hold no control byte at all.
    if (c == 0x7F) {
      jsontext::appendHexEscape(out, c);
    } else if (!jsontext::appendEscaped(out, c)) {
      out.push_back(static_cast<char>(c));
    }
    ++i;
  }
  out.push_back('"');
}

// Recursive descent over the text; the depth bound keeps hostile nesting off the stack.
class JsonParser {
 public:
  // Keeps a view, not a copy, so the text must outlive the parser.
  explicit JsonParser(std::string_view text) : m_text(text) {}

  std::optional<JsonValue> parseDocument(std::string* error) {
    JsonValue value;
    skipSpace();
    if (!parseValue(value, 0)) {
      return fail(error);
    }
    skipSpace();
    // A document is exactly one value: "1 2" fails here.
    if (m_pos != m_text.size()) {
      m_error = "text after the value";
      return fail(error);
    }
    return value;
  }

 private:
  std::optional<JsonValue> fail(std::string* error) {
    if (error != nullptr) {
      *error = m_error + " at byte " + std::to_string(m_pos);
    }
    return std::nullopt;
  }

  bool atEnd() const { return m_pos >= m_text.size(); }
  // The '\0' at the end matches no expected character, so truncated text falls into the ordinary
  // error branches without a read past the end.
  char peek() const { return atEnd() ? '\0' : m_text[m_pos]; }

  void skipSpace() {
    while (!atEnd()) {
      const char c = m_text[m_pos];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        return;
      }
      ++m_pos;
    }
  }

  bool literal(std::string_view word) {
    // substr() stops at the end of the text, so a cut-off "tr" simply compares unequal.
    if (m_text.substr(m_pos, word.size()) != word) {
      m_error = "invalid literal";
      return false;
    }
    m_pos += word.size();
    return true;
  }

  bool parseValue(JsonValue& out, int depth) {
    // Scalars count as a level too: with a limit of 2, "[1]" would pass and "[[1]]" would fail at
    // the 1.
    if (depth >= JsonValue::kMaxDepth) {
      m_error = "nesting too deep";
      return false;
    }
    switch (peek()) {
      case '{':
        return parseObject(out, depth);
      case '[':
        return parseArray(out, depth);
      case '"': {
        std::string text;
        if (!parseString(text)) {
          return false;
        }
        out = JsonValue(std::move(text));
        return true;
      }
      case 't':
        // Set before the word is checked; on a mismatch the failure discards the whole document,
        // so the value is not seen.
        out = JsonValue(true);
        return literal("true");
      case 'f':
        out = JsonValue(false);
        return literal("false");
      case 'n':
        out = JsonValue();
        return literal("null");
      default:
        return parseNumber(out);
    }
  }

  bool parseObject(JsonValue& out, int depth) {
    ++m_pos;  // '{'
    JsonValue::Object members;
    skipSpace();
    if (peek() == '}') {
      ++m_pos;
      out = JsonValue(std::move(members));
      return true;
    }
    for (;;) {
      skipSpace();
      // Also refuses a trailing comma: after the ',' in {"a":1,} comes '}' and not a name.
      if (peek() != '"') {
        m_error = "expected a member name";
        return false;
      }
      std::string name;
      if (!parseString(name)) {
        return false;
      }
      skipSpace();
      if (peek() != ':') {
        m_error = "expected ':'";
        return false;
      }
      ++m_pos;
      skipSpace();
      JsonValue value;
      if (!parseValue(value, depth + 1)) {
        return false;
      }
      // Members keep their order and duplicates are not merged: for {"a":1,"a":2} find() returns
      // the 1 and dump() prints both.
      members.emplace_back(std::move(name), std::move(value));
      skipSpace();
      if (peek() == ',') {
        ++m_pos;
        continue;
      }
      if (peek() == '}') {
        ++m_pos;
        out = JsonValue(std::move(members));
        return true;
      }
      m_error = "expected ',' or '}'";
      return false;
    }
  }

  bool parseArray(JsonValue& out, int depth) {
    ++m_pos;  // '['
    JsonValue::Array elements;
    skipSpace();
    if (peek() == ']') {
      ++m_pos;
      out = JsonValue(std::move(elements));
      return true;
    }
    for (;;) {
      skipSpace();
      JsonValue value;
      // After a ',' a value must follow, so "[1,]" fails on the ']' as an unexpected character.
      if (!parseValue(value, depth + 1)) {
        return false;
      }
      elements.push_back(std::move(value));
      skipSpace();
      if (peek() == ',') {
        ++m_pos;
        continue;
      }
      if (peek() == ']') {
        ++m_pos;
        out = JsonValue(std::move(elements));
        return true;
      }
      m_error = "expected ',' or ']'";
      return false;
    }
  }

  bool parseHex4(uint32_t& code) {
    // m_pos never exceeds the size here, so the unsigned subtraction cannot wrap.
    if (m_text.size() - m_pos < 4) {
      m_error = "short \\u escape";
      return false;
    }
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = jsontext::hexDigitValue(m_text[m_pos++]);
      if (digit < 0) {
        m_error = "bad \\u escape";
        return false;
      }
      code = (code << 4) | static_cast<uint32_t>(digit);
    }
    return true;
  }

  // Starts on the opening quote and ends just past the closing one. The decoded text is appended
  // to out, which the callers pass in empty.
  bool parseString(std::string& out) {
    ++m_pos;  // opening quote
    for (;;) {
      if (atEnd()) {
        m_error = "unterminated string";
        return false;
      }
      const auto c = static_cast<unsigned char>(m_text[m_pos]);
      if (c == '"') {
        ++m_pos;
        return true;
      }
      if (c < 0x20) {
        m_error = "control character in a string";
        return false;
      }
      if (c >= 0x80) {
        const size_t length = utf8SequenceLength(m_text.substr(m_pos));
        if (length == 0) {
          m_error = "invalid UTF-8";
          return false;
        }
        out.append(m_text.substr(m_pos, length));
        m_pos += length;
        continue;
      }
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        ++m_pos;
        continue;
      }
      ++m_pos;
      if (atEnd()) {
        m_error = "unterminated escape";
        return false;
      }
      const char escape = m_text[m_pos++];
      if (escape != 'u') {
        const char value = jsontext::shortEscapeValue(escape);
        if (value == '\0') {
          m_error = "unknown escape";
          return false;
        }
        out.push_back(value);
        continue;
      }
      uint32_t code = 0;
      if (!parseHex4(code)) {
        return false;
      }
      if (jsontext::isLowSurrogate(code)) {
        m_error = "lone low surrogate";
        return false;
      }
      if (jsontext::isHighSurrogate(code)) {
        uint32_t low = 0;
        if (m_text.substr(m_pos, 2) != "\\u") {
          m_error = "lone high surrogate";
          return false;
        }
        m_pos += 2;
        if (!parseHex4(low)) {
          return false;
        }
        if (!jsontext::isLowSurrogate(low)) {
          m_error = "lone high surrogate";
          return false;
        }
        code = jsontext::combineSurrogates(code, low);
      }
      jsontext::appendUtf8(out, code);
    }
  }

  // Checks JSON's grammar by hand, because strtod would also take forms such as "+1", "0x10" and
  // "inf". After a leading 0 no digit is read, so "01" ends at the 0 and the caller stumbles over
  // the 1.
  bool parseNumber(JsonValue& out) {
    const size_t start = m_pos;
    bool integral = true;
    if (peek() == '-') {
      ++m_pos;
    }
    if (peek() == '0') {
      ++m_pos;
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') {
        ++m_pos;
      }
    } else {
      m_error = "unexpected character";
      return false;
    }
    if (peek() == '.') {
      integral = false;
      ++m_pos;
      if (!(peek() >= '0' && peek() <= '9')) {
        m_error = "bad fraction";
        return false;
      }
      while (peek() >= '0' && peek() <= '9') {
        ++m_pos;
      }
    }
    if (peek() == 'e' || peek() == 'E') {
      integral = false;
      ++m_pos;
      if (peek() == '+' || peek() == '-') {
        ++m_pos;
      }
      if (!(peek() >= '0' && peek() <= '9')) {
        m_error = "bad exponent";
        return false;
      }
      while (peek() >= '0' && peek() <= '9') {
        ++m_pos;
      }
    }
    // strtod and strtoll need a terminated string, which a view does not promise.
    const std::string literalText(m_text.substr(start, m_pos - start));
    JsonValue::Number number;
    number.value = std::strtod(literalText.c_str(), nullptr);
    // Overflow such as 1e999 becomes infinity, which dump() could not print as JSON.
    if (!std::isfinite(number.value)) {
      m_error = "number out of range";
      return false;
    }
    if (integral) {
      errno = 0;
      char* end = nullptr;
      const long long parsed = std::strtoll(literalText.c_str(), &end, 10);
      // Digits beyond 64 bits, such as 9223372036854775808, are no error: the number keeps its
      // double and isInteger is not set.
      if (errno == 0 && end != nullptr && *end == '\0') {
        number.integer = parsed;
        number.isInteger = true;
      }
    }
    out.m_value = number;
    return true;
  }

  std::string_view m_text;
  size_t m_pos = 0;
  std::string m_error;
};

JsonValue::JsonValue(double value) {
  if (!std::isfinite(value)) {
    return;  // null: JSON has no such numbers
  }
  Number number{value, 0, false};
  // The bound lies below 2^63, about 9.22e18, so the cast cannot overflow. A whole double such as
  // 3.0 is thus printed as 3.
  if (std::trunc(value) == value && std::fabs(value) < 9.0e18) {
    number.integer = static_cast<int64_t>(value);
    number.isInteger = true;
  }
  m_value = number;
}

std::optional<JsonValue> JsonValue::parse(std::string_view text, std::string* error) {
  return JsonParser(text).parseDocument(error);
}

std::optional<int64_t> JsonValue::asInt() const {
  if (!isNumber()) {
    return std::nullopt;
  }
  const Number& number = std::get<Number>(m_value);
  if (number.isInteger) {
    return number.integer;
  }
  // Serves numbers parsed with a fraction or exponent: 1e3 gives 1000, 1.5 gives none.
  if (std::trunc(number.value) == number.value && std::fabs(number.value) < 9.0e18) {
    return static_cast<int64_t>(number.value);
  }
  return std::nullopt;
}

const std::string& JsonValue::asString() const {
  // A static empty value keeps the returned reference valid. Callers cannot tell a wrong type from
  // a string that is really empty; getString() can.
  static const std::string kEmpty;
  return isString() ? std::get<std::string>(m_value) : kEmpty;
}

const JsonValue::Array& JsonValue::asArray() const {
  static const Array kEmpty;
  return isArray() ? std::get<Array>(m_value) : kEmpty;
}

const JsonValue::Object& JsonValue::asObject() const {
  static const Object kEmpty;
  return isObject() ? std::get<Object>(m_value) : kEmpty;
}

// Searches in order and returns the first match. The pointer leads into this value and must not
// outlive it; a value that is no object has no members and gives null.
const JsonValue* JsonValue::find(std::string_view name) const {
  for (const Member& member : asObject()) {
    if (member.first == name) {
      return &member.second;
    }
  }
  return nullptr;
}

std::optional<std::string> JsonValue::getString(std::string_view name) const {
  const JsonValue* value = find(name);
  if (value == nullptr || !value->isString()) {
    return std::nullopt;
  }
  return value->asString();
}

std::optional<int64_t> JsonValue::getInt(std::string_view name) const {
  const JsonValue* value = find(name);
  return value != nullptr ? value->asInt() : std::nullopt;
}

JsonValue& JsonValue::set(std::string_view name, JsonValue value) {
  // Whatever the value held before is lost. An existing name keeps its place and gets the new
  // value; returning *this lets calls be chained.
  if (!isObject()) {
    m_value = Object{};
  }
  Object& members = std::get<Object>(m_value);
  for (Member& member : members) {
    if (member.first == name) {
      member.second = std::move(value);
      return *this;
    }
  }
  members.emplace_back(std::string(name), std::move(value));
  return *this;
}

JsonValue& JsonValue::push(JsonValue value) {
  // As in set(), any other type is replaced, here by an empty array.
  if (!isArray()) {
    m_value = Array{};
  }
  std::get<Array>(m_value).push_back(std::move(value));
  return *this;
}

std::string JsonValue::dump() const {
  std::string out;
  dumpTo(out);
  return out;
}

// Appends to one shared string through the whole recursion, so nested values need no strings of
// their own.
void JsonValue::dumpTo(std::string& out) const {
  if (isNull()) {
    out += "null";
  } else if (isBool()) {
    out += std::get<bool>(m_value) ? "true" : "false";
  } else if (isNumber()) {
    const Number& number = std::get<Number>(m_value);
    // Printed from the integer, since a double holds only 53 bits: 9007199254740993 would come out
    // as ...992.
    if (number.isInteger) {
      out += std::to_string(number.integer);
    } else if (number.value == 0) {
      out += "0";  // also for -0, which would read back as the integer 0 and print differently
    } else {
      char buffer[40];
      // 17 significant digits read back as the same double, at the price of 0.1 printing as
      // 0.10000000000000001. The longest result has 24 characters, so the buffer suffices.
      std::snprintf(buffer, sizeof buffer, "%.17g", number.value);
      out += buffer;
    }
  } else if (isString()) {
    appendJsonString(out, std::get<std::string>(m_value));
  } else if (isArray()) {
    out.push_back('[');
    bool first = true;
    for (const JsonValue& element : std::get<Array>(m_value)) {
      if (!first) {
        out.push_back(',');
      }
      first = false;
      element.dumpTo(out);
    }
    out.push_back(']');
  } else {
    out.push_back('{');
    bool first = true;
    for (const Member& member : std::get<Object>(m_value)) {
      if (!first) {
        out.push_back(',');
      }
      first = false;
      appendJsonString(out, member.first);
      out.push_back(':');
      member.second.dumpTo(out);
    }
    out.push_back('}');
  }
}

}  // namespace vclink
