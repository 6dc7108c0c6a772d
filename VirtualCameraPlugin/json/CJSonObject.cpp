#include "json/CJSonObject.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "json/JsonNode.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

namespace {

constexpr char kParseError[] = "prase json string error at ";
constexpr char kNoDataError[] = "json data is null!";
constexpr char kNotObjectError[] = "not a json object! json array?";
constexpr char kKeyExistsError[] = "key exists!";

int32_t truncateToInt32(double value) {
  // Truncation toward zero, saturated: a double outside the 32-bit range (or infinity) has no truncation.
  if (!(value > -2147483649.0)) {
    return std::isnan(value) ? 0 : std::numeric_limits<int32_t>::min();
  }
  if (!(value < 2147483648.0)) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(value);
}

}  // namespace

CJSonObject::CJSonObject() = default;

CJSonObject::CJSonObject(JsonNode* borrowed) : m_borrowed(borrowed), m_child(true) {}

CJSonObject::~CJSonObject() { releaseChildren(); }

JsonNode* CJSonObject::root() const { return m_owned ? m_owned.get() : m_borrowed; }

const JsonNode* CJSonObject::findMember(const std::string& name) const {
  const JsonNode* node = root();
  return node ? node->findMember(name) : nullptr;
}

void CJSonObject::releaseChildren() {
  // Child documents can hand out children of their own to any depth (an empty child answers every look-up
  // with another one); they are taken apart one level at a time instead of by nested destructors.
  std::vector<std::unique_ptr<CJSonObject>> pending;
  auto collect = [&pending](CJSonObject& document) {
    for (auto& [name, child] : document.m_byName) {
      pending.push_back(std::move(child));
    }
    for (auto& [index, child] : document.m_byIndex) {
      pending.push_back(std::move(child));
    }
    document.m_byName.clear();
    document.m_byIndex.clear();
  };
  collect(*this);
  while (!pending.empty()) {
    std::unique_ptr<CJSonObject> child = std::move(pending.back());
    pending.pop_back();
    collect(*child);
  }
}

void CJSonObject::Clear() {
  releaseChildren();
  m_owned.reset();
  m_borrowed = nullptr;
}

bool CJSonObject::Parse(const std::string& text) {
  Clear();
  JsonReader reader(text, kMaxDepth);
  std::unique_ptr<JsonNode> tree = reader.parse();
  if (!tree) {
    m_error = kParseError;
    m_error += reader.errorRest();
    return false;
  }
  m_owned = std::move(tree);
  return true;
}

std::string CJSonObject::ToString() const {
  const JsonNode* node = root();
  return node ? JsonWriter::write(*node) : std::string();
}

CJSonObject& CJSonObject::operator[](const std::string& name) {
  JsonNode* node = root();
  JsonNode* member = node ? node->findMember(name) : nullptr;
  std::unique_ptr<CJSonObject>& child = m_byName[name];
  if (!child) {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the constructor is private, make_unique cannot call it
    child.reset(new CJSonObject(member));
  } else if (child->root() == nullptr) {
    // Handed out while the member was missing; it shows the member once one has been added.
    child->m_borrowed = member;
  }
  return *child;
}

CJSonObject& CJSonObject::operator[](unsigned int index) {
  JsonNode* node = root();
  JsonNode* element = nullptr;
  if (node && node->kind == JSON_KIND_ARRAY && index < node->children.size()) {
    element = node->children[index].get();
  }
  std::unique_ptr<CJSonObject>& child = m_byIndex[index];
  if (!child) {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the constructor is private, make_unique cannot call it
    child.reset(new CJSonObject(element));
  } else if (child->root() == nullptr) {
    child->m_borrowed = element;
  }
  return *child;
}

bool CJSonObject::Get(const std::string& name, CJSonObject& out) const {
  const JsonNode* member = findMember(name);
  if (!member) {
    return false;
  }
  // The text is made before out is cleared: out may be this document or one of its relatives.
  std::string text = JsonWriter::write(*member);
  return out.Parse(text);
}

bool CJSonObject::Get(const std::string& name, int32_t& out) const {
  const JsonNode* member = findMember(name);
  if (!member) {
    return false;
  }
  if (member->kind == JSON_KIND_INT) {
    out = static_cast<int32_t>(static_cast<uint32_t>(member->intValue));
    return true;
  }
  if (member->kind == JSON_KIND_DOUBLE) {
    out = truncateToInt32(member->doubleValue);
    return true;
  }
  return false;
}

bool CJSonObject::Get(const std::string& name, std::string& out) const {
  const JsonNode* member = findMember(name);
  if (!member || member->kind != JSON_KIND_STRING) {
    return false;
  }
  out = member->stringValue;
  return true;
}

bool CJSonObject::IsEmpty() const { return root() == nullptr; }

bool CJSonObject::IsArray() const {
  const JsonNode* node = root();
  return node && node->kind == JSON_KIND_ARRAY;
}

bool CJSonObject::IsObject() const {
  const JsonNode* node = root();
  return node && node->kind == JSON_KIND_OBJECT;
}

bool CJSonObject::KeyExist(const std::string& name) const { return findMember(name) != nullptr; }

int CJSonObject::GetArraySize() const {
  const JsonNode* node = root();
  return node && node->kind == JSON_KIND_ARRAY ? static_cast<int>(node->children.size()) : 0;
}

bool CJSonObject::canAdd(const std::string& name) {
  const JsonNode* node = root();
  if (!node) {
    // A child document that refers to nothing has no place in its parent's tree to put a member; a tree
    // of its own would take the member where no one looks for it.
    if (m_child) {
      m_error = kNoDataError;
      return false;
    }
    return true;  // the empty object root is made when the member goes in
  }
  if (node->kind != JSON_KIND_OBJECT) {
    m_error = kNotObjectError;
    return false;
  }
  if (node->findMember(name)) {
    m_error = kKeyExistsError;
    return false;
  }
  return true;
}

void CJSonObject::append(const std::string& name, std::unique_ptr<JsonNode> value) {
  if (!root()) {
    m_owned = std::make_unique<JsonNode>(JSON_KIND_OBJECT);
  }
  value->key = name;
  root()->children.push_back(std::move(value));
}

bool CJSonObject::Add(const std::string& name, const CJSonObject& value) {
  if (!canAdd(name)) {
    return false;
  }
  // The copy goes through text so that it shares nothing with the source (which may be this document).
  std::string text = value.ToString();
  JsonReader reader(text, kMaxDepth);
  std::unique_ptr<JsonNode> copy = reader.parse();
  if (!copy) {
    m_error = kParseError;
    m_error += reader.errorRest();
    return false;
  }
  append(name, std::move(copy));
  return true;
}

bool CJSonObject::Add(const std::string& name, const std::string& value) {
  if (!canAdd(name)) {
    return false;
  }
  append(name, JsonNode::makeString(value));
  return true;
}

bool CJSonObject::Add(const std::string& name, const char* value) {
  if (value == nullptr) {
    return false;  // no text to copy; nothing is added
  }
  return Add(name, std::string(value));
}

bool CJSonObject::Add(const std::string& name, int32_t value) {
  if (!canAdd(name)) {
    return false;
  }
  append(name, JsonNode::makeInt(value));
  return true;
}

bool CJSonObject::Add(const std::string& name, int64_t value) {
  if (!canAdd(name)) {
    return false;
  }
  append(name, JsonNode::makeInt(value));
  return true;
}
