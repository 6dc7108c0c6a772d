#include "json/JsonReader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "jsontext/JsonText.h"

namespace {

// Digits beyond what a double can tell apart only move the decimal point; stopping the mantissa here keeps
// it finite, so that mantissa times a power of ten never becomes infinity times zero.
constexpr double kMantissaLimit = 1e300;
// Far beyond any double's range: a larger exponent gives the same infinity or zero, and no overflow.
constexpr int64_t kExponentLimit = 1000000000;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

JsonReader::JsonReader(std::string_view text, int maxDepth)
    : m_text(text.substr(0, text.find('\0'))), m_maxDepth(maxDepth) {}

std::unique_ptr<JsonNode> JsonReader::parse() {
  m_pos = 0;
  m_depth = 0;
  m_errorPos = 0;
  skipWhitespace();
  return parseValue();
}

void JsonReader::skipWhitespace() {
  while (m_pos < m_text.size() && static_cast<unsigned char>(m_text[m_pos]) <= 32) {
    ++m_pos;
  }
}

bool JsonReader::failAt(size_t pos) {
  m_errorPos = std::min(pos, m_text.size());
  return false;
}

std::unique_ptr<JsonNode> JsonReader::parseValue() {
  std::string_view rest = m_text.substr(m_pos);
  // Literals are matched as prefixes: "nullx" at the top level is null followed by ignored text.
  static constexpr struct {
    std::string_view text;
    JsonKind kind;
  } kLiterals[] = {{"null", JSON_KIND_NULL}, {"false", JSON_KIND_FALSE}, {"true", JSON_KIND_TRUE}};
  for (const auto& literal : kLiterals) {
    if (rest.substr(0, literal.text.size()) == literal.text) {
      m_pos += literal.text.size();
      return std::make_unique<JsonNode>(literal.kind);
    }
  }
  char c = at(m_pos);
  if (c == '"') {
    auto node = std::make_unique<JsonNode>(JSON_KIND_STRING);
    if (!parseString(node->stringValue)) {
      return nullptr;
    }
    return node;
  }
  if (c == '-' || isDigit(c)) {
    return parseNumber();
  }
  if (c == '[') {
    return parseContainer(JSON_KIND_ARRAY, ']');
  }
  if (c == '{') {
    return parseContainer(JSON_KIND_OBJECT, '}');
  }
  failAt(m_pos);
  return nullptr;
}

std::unique_ptr<JsonNode> JsonReader::parseNumber() {
  int32_t sign = 1;
  if (at(m_pos) == '-') {
    sign = -1;
    ++m_pos;
  }
  if (at(m_pos) == '0') {
    ++m_pos;
  }
  uint64_t integer = 0;  // wraps on overflow, as an Int's value does
  double mantissa = 0;   // every digit, for a number with an exponent
  int64_t scale = 0;     // power of ten that the mantissa's digits stand for
  for (; isDigit(at(m_pos)); ++m_pos) {
    int digit = at(m_pos) - '0';
    integer = integer * 10 + static_cast<uint64_t>(digit);
    if (mantissa < kMantissaLimit) {
      mantissa = mantissa * 10 + digit;
    } else {
      ++scale;
    }
  }

  bool hasFraction = false;
  double fractionValue = static_cast<double>(integer);
  if (at(m_pos) == '.' && isDigit(at(m_pos + 1))) {
    hasFraction = true;
    ++m_pos;
    double power = 1;
    for (; isDigit(at(m_pos)); ++m_pos) {
      int digit = at(m_pos) - '0';
      power *= 0.1;
      fractionValue += digit * power;
      if (mantissa < kMantissaLimit) {
        mantissa = mantissa * 10 + digit;
        --scale;
      }
    }
  }

  int64_t exponent = 0;
  if (at(m_pos) == 'e' || at(m_pos) == 'E') {
    ++m_pos;
    int64_t exponentSign = 1;
    if (at(m_pos) == '+') {
      ++m_pos;
    } else if (at(m_pos) == '-') {
      exponentSign = -1;
      ++m_pos;
    }
    for (; isDigit(at(m_pos)); ++m_pos) {
      exponent = std::min(exponent * 10 + (at(m_pos) - '0'), kExponentLimit);
    }
    exponent *= exponentSign;
  }

  auto node = std::make_unique<JsonNode>();
  node->sign = sign;
  if (!hasFraction && exponent == 0) {
    node->kind = JSON_KIND_INT;
    node->intValue = sign < 0 ? 0 - integer : integer;
    node->doubleValue = sign * static_cast<double>(integer);
    return node;
  }
  node->kind = JSON_KIND_DOUBLE;
  node->intValue = integer;
  if (exponent == 0) {
    node->doubleValue = sign * fractionValue;
  } else {
    // A zero mantissa stays zero even where the power of ten overflows.
    double magnitude = mantissa == 0 ? 0 : mantissa * std::pow(10.0, static_cast<double>(exponent + scale));
    node->doubleValue = sign * magnitude;
  }
  return node;
}

// An array or an object: members between the brackets, separated by commas; an object's members have names.
std::unique_ptr<JsonNode> JsonReader::parseContainer(JsonKind kind, char close) {
  if (m_depth >= m_maxDepth) {
    failAt(m_pos);
    return nullptr;
  }
  ++m_depth;
  ++m_pos;
  auto node = std::make_unique<JsonNode>(kind);
  skipWhitespace();
  if (at(m_pos) == close) {
    ++m_pos;
    --m_depth;
    return node;
  }
  for (;;) {
    std::string key;
    if (kind == JSON_KIND_OBJECT && !parseMemberName(key)) {
      return nullptr;
    }
    auto member = parseValue();
    if (!member) {
      return nullptr;
    }
    member->key = std::move(key);
    node->children.push_back(std::move(member));
    skipWhitespace();
    if (at(m_pos) == ',') {
      ++m_pos;
      skipWhitespace();
    } else if (at(m_pos) == close) {
      ++m_pos;
      break;
    } else {
      failAt(m_pos);
      return nullptr;
    }
  }
  --m_depth;
  return node;
}

bool JsonReader::parseMemberName(std::string& key) {
  if (at(m_pos) != '"') {
    return failAt(m_pos);
  }
  if (!parseString(key)) {
    return false;
  }
  skipWhitespace();
  if (at(m_pos) != ':') {
    return failAt(m_pos);
  }
  ++m_pos;
  skipWhitespace();
  return true;
}

bool JsonReader::parseString(std::string& out) {
  ++m_pos;  // the opening quote
  for (;;) {
    char c = at(m_pos);
    if (c == '\0') {
      return true;  // a string left open ends with the text
    }
    if (c == '"') {
      ++m_pos;
      return true;
    }
    if (c != '\\') {
      out.push_back(c);
      ++m_pos;
      continue;
    }
    char escaped = at(m_pos + 1);
    switch (escaped) {
      case '\0':
        ++m_pos;  // a backslash as the last byte escapes nothing
        return true;
      case 'u':
        if (!parseUnicodeEscape(out)) {
          return false;
        }
        continue;
      default: {
        // Any letter without a meaning stands for itself.
        const char value = jsontext::shortEscapeValue(escaped);
        out.push_back(value != '\0' ? value : escaped);
        break;
      }
    }
    m_pos += 2;
  }
}

bool JsonReader::readHex4(size_t pos, uint32_t& value) const {
  value = 0;
  for (size_t i = 0; i < 4; ++i) {
    int digit = jsontext::hexDigitValue(at(pos + i));
    if (digit < 0) {
      return false;
    }
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return true;
}

bool JsonReader::parseUnicodeEscape(std::string& out) {
  // A u escape needs four hex digits; one that is cut short or malformed is a syntax error at its
  // backslash rather than a reason to skip four bytes blindly (past the closing quote or the text's end).
  uint32_t code = 0;
  if (!readHex4(m_pos + 2, code)) {
    return failAt(m_pos);
  }
  m_pos += 6;
  if (code == 0 || jsontext::isLowSurrogate(code)) {
    return true;  // NUL and a lone low surrogate produce nothing
  }
  if (jsontext::isHighSurrogate(code)) {
    if (at(m_pos) != '\\' || at(m_pos + 1) != 'u') {
      return true;  // a high surrogate without a second escape is dropped
    }
    uint32_t low = 0;
    if (!readHex4(m_pos + 2, low)) {
      return failAt(m_pos);
    }
    m_pos += 6;
    if (!jsontext::isLowSurrogate(low)) {
      return true;  // not a pair: both escapes are dropped
    }
    code = jsontext::combineSurrogates(code, low);
  }
  jsontext::appendUtf8(out, code);
  return true;
}
