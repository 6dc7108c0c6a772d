/*
 * Turns property and event calls into calls on the shared node. get() builds its reply in a local
 * array and hands it to copyPropertyValue() with the caller's size, while set() returns the result
 * of writeFrame() unchanged. The filter caches no state, so replies follow the node as consumers
 * come and go.
 */
#include "VirtualCameraFilter.h"

#include "platform/vcam/PropertyValue.h"

using namespace platform::vcam;

namespace vcam {

VirtualCameraFilter::VirtualCameraFilter(std::shared_ptr<VirtualCameraNode> node) : m_node(std::move(node)) {}

Result VirtualCameraFilter::get(const Guid& set, uint32_t id, const void* /*instanceData*/, uint32_t /*instanceSize*/,
                                void* data, uint32_t size, uint32_t* returned) {
  // Cleared first so that the early error returns report zero bytes.
  if (returned != nullptr) {
    *returned = 0;
  }
  if (!(set == kVcamPropertySet)) {
    return kPropSetUnsupported;
  }
  uint8_t value[kAcceptableDataSize] = {};
  uint32_t length = 4;
  switch (id) {
    case VCAM_PROP_VERSION:
      putLittleEndian(value, kVersion);
      break;
    case VCAM_PROP_STATE:
      putLittleEndian(value, m_node->state());
      break;
    case VCAM_PROP_ACCEPTABLE_DATA: {
      // Taken as one snapshot, so width, height and fourcc belong to the same format even if the
      // consumer renegotiates meanwhile.
      const std::optional<PictureLayout> format = m_node->acceptableFormat();
      if (!format) {
        // Only a streaming consumer has chosen a format.
        return kNotReady;
      }
      // Width sits at offset 0, height at 4 and fourcc at 8.
      putLittleEndian(value, format->width);
      putLittleEndian(value + 4, format->height);
      putLittleEndian(value + 8, format->fourcc());
      length = kAcceptableDataSize;
      break;
    }
    default:
      return kPropIdUnsupported;
  }
  return copyPropertyValue(value, length, data, size, returned);
}

Result VirtualCameraFilter::set(const Guid& set, uint32_t id, const void* /*instanceData*/, uint32_t /*instanceSize*/,
                                const void* data, uint32_t size) {
  if (!(set == kVcamPropertySet)) {
    return kPropSetUnsupported;
  }
  if (id != VCAM_PROP_FRAME) {
    return kPropIdUnsupported;
  }
  // The size must equal the packed size of the node's current format, which may have changed since
  // the caller read it; a mismatch gives kInvalidArg, and no streaming consumer gives kNotReady.
  return m_node->writeFrame(data, size);
}

Result VirtualCameraFilter::querySupported(const Guid& set, uint32_t id, uint32_t* support) {
  if (support != nullptr) {
    *support = 0;
  }
  if (!(set == kVcamPropertySet)) {
    return kPropSetUnsupported;
  }
  uint32_t flags = 0;
  if (id == VCAM_PROP_VERSION || id == VCAM_PROP_STATE || id == VCAM_PROP_ACCEPTABLE_DATA) {
    flags = KSPROPERTY_SUPPORT_GET;
  } else if (id == VCAM_PROP_FRAME) {
    flags = KSPROPERTY_SUPPORT_SET;
  } else {
    return kPropIdUnsupported;
  }
  // A null pointer is allowed: the result alone then tells whether the property is known.
  if (support != nullptr) {
    *support = flags;
  }
  return kOk;
}

Result VirtualCameraFilter::ksEvent(const KsEvent* event, uint32_t eventSize, KsEventData* data, uint32_t dataSize,
                                    uint32_t* returned) {
  // The node signals these events when its published state or format changes.
  return m_node->events().handle(event, eventSize, data, dataSize, returned);
}

}  // namespace vcam
