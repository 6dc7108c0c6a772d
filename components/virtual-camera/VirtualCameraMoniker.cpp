/*
 * Names the camera by its node's description and makes a new filter at each bind. The filters
 * share ownership of the node, so they stay usable after this moniker is gone.
 */
#include "VirtualCameraMoniker.h"

#include "VirtualCameraFilter.h"

namespace vcam {

VirtualCameraMoniker::VirtualCameraMoniker(std::shared_ptr<VirtualCameraNode> node) : m_node(std::move(node)) {}

std::string VirtualCameraMoniker::friendlyName() const { return m_node->options().description; }

platform::vcam::Result VirtualCameraMoniker::bindToObject(std::unique_ptr<platform::vcam::Filter>* filter) {
  if (filter == nullptr) {
    return platform::vcam::kPointer;
  }
  *filter = std::make_unique<VirtualCameraFilter>(m_node);
  return platform::vcam::kOk;
}

}  // namespace vcam
