/*
 * Splits a JSON array into its elements' texts in a single scan of its printed form, and reads
 * such a text back as an integer by parsing it inside a small object. The texts stay JSON, so a
 * string element keeps its quotes.
 */
#include "protocol/ProtocolJsonArray.h"

#include "json/CJSonObject.h"

std::vector<std::string> jsonArrayElementTexts(const CJSonObject& array) {
  std::vector<std::string> elements;
  if (!array.IsArray()) {
    return elements;
  }
  // The compact print has no whitespace; strings escape their quotes and backslashes.
  const std::string text = array.ToString();
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') {
    return elements;
  }
  // Only a comma at depth 0 and outside strings separates elements: [1,{"a":2,"b":3},"x,y"] gives
  // three texts, not five.
  int depth = 0;
  bool inString = false;
  size_t start = 1;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so that an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        ++depth;
        break;
      case ']':
      case '}':
        --depth;
        break;
      case ',':
        if (depth == 0) {
          elements.push_back(text.substr(start, i - start));
          start = i + 1;
        }
        break;
      default:
        break;
    }
  }
  // No comma follows the last element, so it is added here; the size test keeps [] from yielding
  // one empty element.
  if (text.size() > 2) {
    elements.push_back(text.substr(start, text.size() - 1 - start));
  }
  return elements;
}

int32_t jsonElementInt32(const std::string& elementText, int32_t fallback) {
  // Wrapping the element as a member reuses the document's own number rules exactly.
  CJSonObject wrapper;
  int32_t value = fallback;
  if (wrapper.Parse("{\"v\":" + elementText + "}")) {
    wrapper.Get("v", value);
  }
  return value;
}
