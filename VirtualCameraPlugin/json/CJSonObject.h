#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

struct JsonNode;

// A JSON document: parses a text into a tree, answers typed look-ups by member name (ASCII
// case-insensitive, first match wins), adds members in order and prints compact text.
// Not thread-safe: a document is used by one thread at a time.
class CJSonObject {
 public:
  // Documents nested deeper than this are refused as a parse error (hostile input cannot exhaust the stack).
  static constexpr int kMaxDepth = 512;

  CJSonObject();
  ~CJSonObject();
  CJSonObject(const CJSonObject&) = delete;
  CJSonObject& operator=(const CJSonObject&) = delete;

  bool Parse(const std::string& text);
  std::string ToString() const;

  // The member's value (object) or the element at the index (array) as a child document that lives as
  // long as this one; an empty child document when there is none. The same name or index gives the same child.
  CJSonObject& operator[](const std::string& name);
  CJSonObject& operator[](unsigned int index);

  bool Get(const std::string& name, CJSonObject& out) const;
  bool Get(const std::string& name, int32_t& out) const;
  bool Get(const std::string& name, std::string& out) const;

  bool IsEmpty() const;
  bool IsArray() const;
  bool IsObject() const;
  bool KeyExist(const std::string& name) const;
  int GetArraySize() const;

  bool Add(const std::string& name, const CJSonObject& value);
  bool Add(const std::string& name, const std::string& value);
  bool Add(const std::string& name, const char* value);
  bool Add(const std::string& name, int32_t value);
  bool Add(const std::string& name, int64_t value);

  void Clear();

  const std::string& GetErrMsg() const { return m_error; }

 private:
  // A child document that refers to a node of its parent's tree.
  explicit CJSonObject(JsonNode* borrowed);
  JsonNode* root() const;
  const JsonNode* findMember(const std::string& name) const;
  void releaseChildren();
  bool canAdd(const std::string& name);
  void append(const std::string& name, std::unique_ptr<JsonNode> value);

  std::unique_ptr<JsonNode> m_owned;  // the tree this document owns (a child only after its own Parse)
  JsonNode* m_borrowed = nullptr;     // the node a child document refers to
  bool m_child = false;               // handed out by a parent's operator[]
  std::string m_error;
  std::map<std::string, std::unique_ptr<CJSonObject>> m_byName;
  std::map<unsigned int, std::unique_ptr<CJSonObject>> m_byIndex;
};
