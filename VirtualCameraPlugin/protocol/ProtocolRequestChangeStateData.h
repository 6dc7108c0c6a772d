#pragma once
#include <cstdint>
#include <memory>

#include "protocol/ProtocolData.h"

// The shared form of the one-value change requests (angle, zoom, blur): {"state":S}.
class ProtocolRequestChangeStateData : public ProtocolData {
 public:
  std::unique_ptr<CJSonObject> toJson() const override;

  int32_t m_state;

 protected:
  explicit ProtocolRequestChangeStateData(int32_t state) : m_state(state) {}
};
