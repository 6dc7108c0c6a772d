#pragma once
#include <cstdint>

#include "protocol/ProtocolRequestChangeStateData.h"

// Asks the phone for a new zoom value (one that its camera status offers).
class ProtocolRequestChangeZoomData : public ProtocolRequestChangeStateData {
 public:
  explicit ProtocolRequestChangeZoomData(int32_t state) : ProtocolRequestChangeStateData(state) {}
};
