/*
 * Builds, searches and tears down the nodes of a JSON tree. A look-up scans an object's direct
 * children in order through jsonNamesMatch, so its cost grows with the member count, and teardown
 * trades recursion for a list on the heap.
 */
#include "json/JsonNode.h"

#include <utility>

JsonNode::~JsonNode() {
  // Detach every descendant into one flat list before it dies, so each node is destroyed childless.
  std::vector<std::unique_ptr<JsonNode>> pending = std::move(children);
  while (!pending.empty()) {
    std::unique_ptr<JsonNode> node = std::move(pending.back());
    pending.pop_back();
    for (auto& child : node->children) {
      pending.push_back(std::move(child));
    }
    // The moves left null pointers behind; with the list cleared, the node's own destructor finds
    // nothing to do when it runs at the end of this pass.
    node->children.clear();
  }
}

std::unique_ptr<JsonNode> JsonNode::makeInt(int64_t value) {
  auto node = std::make_unique<JsonNode>(JSON_KIND_INT);
  node->intValue = static_cast<uint64_t>(value);
  node->doubleValue = static_cast<double>(value);
  // Values the system adds itself always print as plain signed decimals.
  node->sign = -1;
  return node;
}

std::unique_ptr<JsonNode> JsonNode::makeString(std::string value) {
  auto node = std::make_unique<JsonNode>(JSON_KIND_STRING);
  node->stringValue = std::move(value);
  return node;
}

JsonNode* JsonNode::findMember(std::string_view name) {
  // Casting const away is sound because this overload is only reachable through a non-const node.
  return const_cast<JsonNode*>(std::as_const(*this).findMember(name));
}

const JsonNode* JsonNode::findMember(std::string_view name) const {
  if (kind != JSON_KIND_OBJECT) {
    return nullptr;
  }
  for (const auto& member : children) {
    if (jsonNamesMatch(member->key, name)) {
      return member.get();
    }
  }
  return nullptr;
}

bool jsonNamesMatch(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    // Only A to Z are folded, so "Type" matches "tYPE", while bytes of non-ASCII characters must
    // be identical.
    if (x >= 'A' && x <= 'Z') {
      x = static_cast<unsigned char>(x - 'A' + 'a');
    }
    if (y >= 'A' && y <= 'Z') {
      y = static_cast<unsigned char>(y - 'A' + 'a');
    }
    if (x != y) {
      return false;
    }
  }
  return true;
}
