#pragma once
#include <memory>

#include "VirtualCameraNode.h"
#include "platform/vcam/VideoDevices.h"

namespace vcam {

// The virtual camera in the video input category; binds to a filter over its node.
class VirtualCameraMoniker final : public platform::vcam::Moniker {
 public:
  explicit VirtualCameraMoniker(std::shared_ptr<VirtualCameraNode> node);
  std::string friendlyName() const override;
  platform::vcam::Result bindToObject(std::unique_ptr<platform::vcam::Filter>* filter) override;

 private:
  std::shared_ptr<VirtualCameraNode> m_node;
};

}  // namespace vcam
