#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vclink {

// A JSON value for the link and the simulated phone: strict parsing of hostile text (UTF-8 checked,
// nesting bounded), members kept in their order, compact printing. Member look-up is exact and the
// first of duplicated names wins. A value is used by one thread at a time.
class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  using Member = std::pair<std::string, JsonValue>;
  using Object = std::vector<Member>;

  // Arrays and objects nested deeper than this are refused.
  static constexpr int kMaxDepth = 64;

  JsonValue() = default;  // null
  JsonValue(std::nullptr_t) {}
  JsonValue(bool value) : m_value(value) {}
  JsonValue(int value) : m_value(Number{static_cast<double>(value), value, true}) {}
  JsonValue(int64_t value) : m_value(Number{static_cast<double>(value), value, true}) {}
  JsonValue(double value);
  JsonValue(std::string value) : m_value(std::move(value)) {}
  JsonValue(std::string_view value) : m_value(std::string(value)) {}
  JsonValue(const char* value) : m_value(std::string(value)) {}
  JsonValue(Array value) : m_value(std::move(value)) {}
  JsonValue(Object value) : m_value(std::move(value)) {}

  static JsonValue object() { return JsonValue(Object{}); }
  static JsonValue array() { return JsonValue(Array{}); }

  // The whole text must be one value (white space around it allowed). On failure the error tells
  // what and where.
  static std::optional<JsonValue> parse(std::string_view text, std::string* error = nullptr);
  // Compact text. Invalid UTF-8 in strings is printed as U+FFFD so that the output always parses.
  std::string dump() const;

  bool isNull() const { return std::holds_alternative<std::nullptr_t>(m_value); }
  bool isBool() const { return std::holds_alternative<bool>(m_value); }
  bool isNumber() const { return std::holds_alternative<Number>(m_value); }
  bool isString() const { return std::holds_alternative<std::string>(m_value); }
  bool isArray() const { return std::holds_alternative<Array>(m_value); }
  bool isObject() const { return std::holds_alternative<Object>(m_value); }

  bool asBool() const { return isBool() && std::get<bool>(m_value); }
  // The integer when the value is a number with an integral value within int64; else none.
  std::optional<int64_t> asInt() const;
  double asDouble() const { return isNumber() ? std::get<Number>(m_value).value : 0.0; }
  const std::string& asString() const;
  const Array& asArray() const;
  const Object& asObject() const;

  // Object look-ups (null for a missing member or a value that is not an object).
  const JsonValue* find(std::string_view name) const;
  std::optional<std::string> getString(std::string_view name) const;
  std::optional<int64_t> getInt(std::string_view name) const;

  // Appends a member (an existing one of that name is replaced in place); turns a non-object into an
  // empty object first. Returns *this for chaining.
  JsonValue& set(std::string_view name, JsonValue value);
  // Appends an element; turns a non-array into an empty array first.
  JsonValue& push(JsonValue value);

 private:
  struct Number {
    double value = 0.0;
    int64_t integer = 0;
    bool isInteger = false;
  };
  friend class JsonParser;
  void dumpTo(std::string& out) const;

  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> m_value;
};

// Appends the JSON string literal of the text (with quotes); invalid UTF-8 becomes U+FFFD.
void appendJsonString(std::string& out, std::string_view text);
// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool isValidUtf8(std::string_view text);

}  // namespace vclink
