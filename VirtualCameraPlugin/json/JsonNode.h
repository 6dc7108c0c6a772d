#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Value kinds; the numbering is part of the tree's data model. Booleans are kinds of their own, not Ints.
enum JsonKind : int32_t {
  JSON_KIND_FALSE = 0,
  JSON_KIND_TRUE = 1,
  JSON_KIND_NULL = 2,
  JSON_KIND_INT = 3,
  JSON_KIND_DOUBLE = 4,
  JSON_KIND_STRING = 5,
  JSON_KIND_ARRAY = 6,
  JSON_KIND_OBJECT = 7,
};

// One JSON value. Elements of an array and members of an object are kept in document order; duplicate
// member names are kept and look-ups find the first. Plain data, not thread-safe.
struct JsonNode {
  JsonNode() = default;
  explicit JsonNode(JsonKind kind) : kind(kind) {}
  // Frees the subtree without recursion, so that no depth of tree can exhaust the stack.
  ~JsonNode();
  JsonNode(const JsonNode&) = delete;
  JsonNode& operator=(const JsonNode&) = delete;

  static std::unique_ptr<JsonNode> makeInt(int64_t value);
  static std::unique_ptr<JsonNode> makeString(std::string value);

  // The first member whose name matches under ASCII lower-casing; null if none or not an object.
  JsonNode* findMember(std::string_view name);
  const JsonNode* findMember(std::string_view name) const;

  bool isContainer() const { return kind == JSON_KIND_ARRAY || kind == JSON_KIND_OBJECT; }

  JsonKind kind = JSON_KIND_NULL;
  std::string key;          // the member name, for a member of an object
  std::string stringValue;  // String
  uint64_t intValue = 0;    // Int: the value's two's-complement bits; Double: the integer part
  double doubleValue = 0;   // Double: the value; Int: the value as a double
  int32_t sign = 1;         // +1 or -1; decides how an Int prints
  std::vector<std::unique_ptr<JsonNode>> children;
};

// ASCII case-insensitive equality of two member names.
bool jsonNamesMatch(std::string_view a, std::string_view b);
