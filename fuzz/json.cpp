// Parses arbitrary bytes as a JSON document, prints it, parses the print again and compares; then
// exercises the look-ups on the fuzzed document.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "json/CJSonObject.h"
#include "json/JsonNode.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"
#include "support/FuzzProcess.h"

namespace {

const std::string kParseError = "prase json string error at ";

using fuzzprocess::check;

// Whether a value survives print and parse. Strings, names, Ints and structure must come back exactly (an Int
// keeps its bits even where its sign changes, as 18446744073709551615 does on its way to -1). A Double prints
// with 15 decimals and parses back by adding up powers of 0.1, so it can move by a few units in the last place;
// and above 2^53 its printed integer digits are not all exact (above 2^64 they even wrap as they are read
// back), so only its kind is compared there. A Double beyond the double range prints as null.
void compareRoundTrip(const JsonNode& before, const JsonNode& after, bool& sawDouble) {
  check(before.key == after.key, "member name survives");
  if (before.kind == JSON_KIND_DOUBLE) {
    sawDouble = true;
    double value = before.doubleValue;
    if (!std::isfinite(value)) {
      check(after.kind == JSON_KIND_NULL, "an infinite double prints as null");
      return;
    }
    check(after.kind == JSON_KIND_DOUBLE, "a double stays a double");
    if (std::fabs(value) < 9007199254740992.0) {
      check(std::fabs(after.doubleValue - value) <= 1e-14 * (1 + std::fabs(value)), "a double survives");
    }
    return;
  }
  check(before.kind == after.kind, "kind survives");
  check(before.children.size() == after.children.size(), "child count survives");
  switch (before.kind) {
    case JSON_KIND_INT:
      check(before.intValue == after.intValue, "an int keeps its bits");
      break;
    case JSON_KIND_STRING:
      check(before.stringValue == after.stringValue, "a string survives");
      break;
    default:
      break;
  }
  for (size_t i = 0; i < before.children.size(); ++i) {
    compareRoundTrip(*before.children[i], *after.children[i], sawDouble);
  }
}

bool containsDouble(const JsonNode& node) {
  if (node.kind == JSON_KIND_DOUBLE) return true;
  for (const auto& child : node.children) {
    if (containsDouble(*child)) return true;
  }
  return false;
}

std::string flipCase(const std::string& name) {
  std::string flipped = name;
  for (char& c : flipped) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return flipped;
}

// Walks the document through its own look-ups beside the tree they should show; the budget keeps wide or
// deep documents cheap.
void exerciseLookups(CJSonObject& doc, const JsonNode& node, int& budget) {
  if (--budget < 0) {
    return;
  }
  check(doc.ToString() == JsonWriter::write(node), "a child document prints its node");
  check(doc.IsArray() == (node.kind == JSON_KIND_ARRAY) && doc.IsObject() == (node.kind == JSON_KIND_OBJECT),
        "kind queries");
  if (node.kind == JSON_KIND_ARRAY) {
    int size = doc.GetArraySize();
    check(size == static_cast<int>(node.children.size()), "array size");
    check(doc[static_cast<unsigned int>(size)].IsEmpty(), "index past the end is empty");
    for (int i = 0; i < size && budget > 0; ++i) {
      CJSonObject& element = doc[static_cast<unsigned int>(i)];
      check(&element == &doc[static_cast<unsigned int>(i)], "the same index gives the same child");
      exerciseLookups(element, *node.children[i], budget);
    }
    return;
  }
  if (node.kind != JSON_KIND_OBJECT) {
    return;
  }
  for (const auto& member : node.children) {
    if (budget <= 0) {
      break;
    }
    const std::string& name = member->key;
    const JsonNode* first = node.findMember(flipCase(name));
    check(first != nullptr && doc.KeyExist(flipCase(name)), "names match without regard to case");
    int32_t number = 12345;
    bool gotNumber = doc.Get(name, number);
    check(gotNumber == (first->kind == JSON_KIND_INT || first->kind == JSON_KIND_DOUBLE), "int32 read by kind");
    if (first->kind == JSON_KIND_INT) {
      check(number == static_cast<int32_t>(static_cast<uint32_t>(first->intValue)), "int32 is the low bits");
    } else if (!gotNumber) {
      check(number == 12345, "a failed int32 read leaves the output");
    }
    std::string text = "unset";
    bool gotText = doc.Get(name, text);
    check(gotText == (first->kind == JSON_KIND_STRING), "text read by kind");
    check(gotText ? text == first->stringValue : text == "unset", "text read value");
    CJSonObject copy;
    check(doc.Get(name, copy), "a member copies through text");
    if (!containsDouble(*first)) {
      check(copy.ToString() == JsonWriter::write(*first), "the copy prints like the member");
    }
    CJSonObject& child = doc[name];
    check(&child == &doc[name], "the same name gives the same child");
    exerciseLookups(child, *first, budget);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string text = input.substr(0, input.find('\0'));

  CJSonObject doc;
  std::unique_ptr<JsonNode> tree = JsonReader(input, CJSonObject::kMaxDepth).parse();
  bool parsed = doc.Parse(input);
  check(parsed == (tree != nullptr), "document and reader agree");
  if (!parsed) {
    const std::string& error = doc.GetErrMsg();
    check(error.compare(0, kParseError.size(), kParseError) == 0, "parse error prefix");
    std::string rest = error.substr(kParseError.size());
    check(rest.size() <= text.size() && text.compare(text.size() - rest.size(), rest.size(), rest) == 0,
          "the error shows the rest of the text");
    check(doc.IsEmpty() && doc.ToString().empty(), "a failed parse leaves the document empty");
    return 0;
  }

  // The printed form is valid JSON of the same depth, so it always parses again.
  std::string print1 = doc.ToString();
  check(print1 == JsonWriter::write(*tree), "document prints its tree");
  CJSonObject again;
  check(again.Parse(print1), "the print parses again");
  std::string print2 = again.ToString();
  std::unique_ptr<JsonNode> tree2 = JsonReader(print1, CJSonObject::kMaxDepth).parse();
  check(tree2 != nullptr && print2 == JsonWriter::write(*tree2), "second tree");
  bool sawDouble = false;
  compareRoundTrip(*tree, *tree2, sawDouble);
  // Without doubles the first print is already the fixed point; with them the digits may move (see above).
  if (!sawDouble) {
    check(print1 == print2, "the print is stable");
  }

  int budget = 256;
  exerciseLookups(doc, *tree, budget);

  CJSonObject holder;
  bool added = holder.Add("doc", doc);
  check(added, "a parsed document can be added");
  check(holder.ToString() == "{\"doc\":" + print2 + "}", "an added document is its reprint");
  check(!holder.Add("DOC", doc) && holder.GetErrMsg() == "key exists!", "a second add of the name fails");
  return 0;
}
