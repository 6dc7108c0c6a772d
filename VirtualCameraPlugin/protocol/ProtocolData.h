#pragma once
#include <memory>

#include "json/CJSonObject.h"

// The base of every message body. Bodies are destroyed through this type.
class ProtocolData {
 public:
  virtual ~ProtocolData() = default;

  // The body's members as a new document, in wire order; null for bodies the plug-in only receives.
  virtual std::unique_ptr<CJSonObject> toJson() const { return nullptr; }

 protected:
  ProtocolData() = default;
  ProtocolData(const ProtocolData&) = default;
  ProtocolData& operator=(const ProtocolData&) = default;
};
