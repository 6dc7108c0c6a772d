/*
 * Collects the camera ids from a JSON array, parsing each element's text separately.
 */
#include "protocol/ProtocolCameraDevicesData.h"

#include "json/CJSonObject.h"
#include "protocol/ProtocolJsonArray.h"

ProtocolCameraDevicesData::ProtocolCameraDevicesData(const CJSonObject& data) {
  const std::vector<std::string> elements = jsonArrayElementTexts(data);
  // Zeros up front let an unparsable element keep its place.
  m_cameraIds.assign(elements.size(), 0);
  for (size_t i = 0; i < elements.size(); ++i) {
    CJSonObject element;
    if (element.Parse(elements[i])) {
      element.Get("cameraId", m_cameraIds[i]);
    }
  }
}
