#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "json/JsonNode.h"

// Parses one JSON value into a tree. The text ends at its end or at its first NUL byte, whichever comes
// first; text after a complete top-level value is ignored. Containers nested deeper than the limit are
// refused like any other syntax error. One parse per reader.
class JsonReader {
 public:
  JsonReader(std::string_view text, int maxDepth);

  // The tree, or null on failure; then errorRest() is the text from the failure position on.
  std::unique_ptr<JsonNode> parse();
  std::string_view errorRest() const { return m_text.substr(m_errorPos); }

 private:
  // The byte at a position; NUL past the end, so look-ahead never leaves the text.
  char at(size_t pos) const { return pos < m_text.size() ? m_text[pos] : '\0'; }
  void skipWhitespace();
  std::unique_ptr<JsonNode> parseValue();
  std::unique_ptr<JsonNode> parseNumber();
  std::unique_ptr<JsonNode> parseContainer(JsonKind kind, char close);
  bool parseMemberName(std::string& key);
  bool parseString(std::string& out);
  bool parseUnicodeEscape(std::string& out);
  bool readHex4(size_t pos, uint32_t& value) const;
  bool failAt(size_t pos);

  std::string_view m_text;
  int m_maxDepth;
  int m_depth = 0;
  size_t m_pos = 0;
  size_t m_errorPos = 0;
};
