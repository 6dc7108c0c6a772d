#pragma once
#include <cstdint>
#include <vector>

#include "protocol/ProtocolData.h"

class CJSonObject;

// The phone's camera list (receive-only): an array of objects with "cameraId".
class ProtocolCameraDevicesData : public ProtocolData {
 public:
  // A "data" that is not an array gives no cameras; an element without a numeric "cameraId" gives id 0.
  explicit ProtocolCameraDevicesData(const CJSonObject& data);

  int32_t count() const { return static_cast<int32_t>(m_cameraIds.size()); }

  std::vector<int32_t> m_cameraIds;  // in the order received
};
