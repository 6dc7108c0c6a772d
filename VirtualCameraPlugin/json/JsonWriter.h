#pragma once
#include <string>

#include "json/JsonNode.h"

// Prints a tree as compact JSON text: no spaces or newlines, members in list order. Works without
// recursion, so a tree of any depth prints without exhausting the stack.
class JsonWriter {
 public:
  static std::string write(const JsonNode& node);

 private:
  static void writeScalar(const JsonNode& node, std::string& out);
  static void writeString(const std::string& text, std::string& out);
  static void writeInt(const JsonNode& node, std::string& out);
  static void writeDouble(double value, std::string& out);
};
