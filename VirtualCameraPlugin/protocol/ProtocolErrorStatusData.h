#pragma once
#include <cstdint>
#include <memory>

#include "protocol/ProtocolData.h"

class CJSonObject;

// The error report body, both directions.
class ProtocolErrorStatusData : public ProtocolData {
 public:
  explicit ProtocolErrorStatusData(int32_t code = 0, int32_t cmd = -1);

  // "code" defaults to 0; "cmd" is -1 when missing and 0 when present but not a number.
  static std::unique_ptr<ProtocolErrorStatusData> fromJson(const CJSonObject& data);

  // "code", then "cmd" unless it is -1.
  std::unique_ptr<CJSonObject> toJson() const override;

  int32_t m_code = 0;
  int32_t m_cmd = -1;  // the command the error refers to; -1 for none
};
