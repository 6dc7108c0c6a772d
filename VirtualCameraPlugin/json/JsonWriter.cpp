#include "json/JsonWriter.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "jsontext/JsonText.h"

std::string JsonWriter::write(const JsonNode& node) {
  std::string out;
  if (!node.isContainer()) {
    writeScalar(node, out);
    return out;
  }
  struct Frame {
    const JsonNode* container;
    size_t next;  // index of the child to print next
  };
  std::vector<Frame> stack;
  out.push_back(node.kind == JSON_KIND_ARRAY ? '[' : '{');
  stack.push_back({&node, 0});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const JsonNode& container = *frame.container;
    if (frame.next == container.children.size()) {
      out.push_back(container.kind == JSON_KIND_ARRAY ? ']' : '}');
      stack.pop_back();
      continue;
    }
    if (frame.next > 0) {
      out.push_back(',');
    }
    const JsonNode& child = *container.children[frame.next++];
    if (container.kind == JSON_KIND_OBJECT) {
      writeString(child.key, out);
      out.push_back(':');
    }
    if (child.isContainer()) {
      out.push_back(child.kind == JSON_KIND_ARRAY ? '[' : '{');
      stack.push_back({&child, 0});  // invalidates frame; it is not used again in this round
    } else {
      writeScalar(child, out);
    }
  }
  return out;
}

void JsonWriter::writeScalar(const JsonNode& node, std::string& out) {
  switch (node.kind) {
    case JSON_KIND_FALSE:
      out += "false";
      break;
    case JSON_KIND_TRUE:
      out += "true";
      break;
    case JSON_KIND_NULL:
      out += "null";
      break;
    case JSON_KIND_INT:
      writeInt(node, out);
      break;
    case JSON_KIND_DOUBLE:
      writeDouble(node.doubleValue, out);
      break;
    case JSON_KIND_STRING:
      writeString(node.stringValue, out);
      break;
    case JSON_KIND_ARRAY:
      out += "[]";
      break;
    case JSON_KIND_OBJECT:
      out += "{}";
      break;
  }
}

void JsonWriter::writeString(const std::string& text, std::string& out) {
  out.push_back('"');
  for (char c : text) {
    // Bytes from 0x7F up go out as they are: the reader takes any bytes, UTF-8 or not.
    if (!jsontext::appendEscaped(out, static_cast<unsigned char>(c))) {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

void JsonWriter::writeInt(const JsonNode& node, std::string& out) {
  // A negative-signed value in the 32-bit range prints signed, a positive one up to 2^32-1 unsigned, and
  // anything else as the signed 64-bit reading of its bits.
  char buffer[24];
  std::to_chars_result result;
  int64_t value = static_cast<int64_t>(node.intValue);
  if (node.sign < 0 && value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()) {
    result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<int32_t>(value));
  } else if (node.sign > 0 && node.intValue <= std::numeric_limits<uint32_t>::max()) {
    result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<uint32_t>(node.intValue));
  } else {
    result = std::to_chars(buffer, buffer + sizeof buffer, value);
  }
  out.append(buffer, result.ptr);
}

void JsonWriter::writeDouble(double value, std::string& out) {
  // JSON has no infinity (a number beyond the double range parses as one); null keeps the text valid.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Fixed notation with 15 decimals; to_chars does not follow the process locale's decimal comma.
  char buffer[std::numeric_limits<double>::max_exponent10 + 32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 15);
  out.append(buffer, result.ptr);
}
