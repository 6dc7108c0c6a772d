#pragma once
#include <memory>

#include "VirtualCameraNode.h"
#include "platform/vcam/VideoDevices.h"

namespace vcam {

// The virtual camera as a bound device: its property set (version 2, state, acceptable data, pictures)
// and its state-change event, answered from a shared node, and the buffers it lends for pictures.
// Thread-safe.
class VirtualCameraFilter final : public platform::vcam::Filter,
                                  public platform::vcam::PropertySet,
                                  public platform::vcam::KsControl,
                                  public platform::vcam::PictureSink {
 public:
  static constexpr uint32_t kVersion = 2;

  explicit VirtualCameraFilter(std::shared_ptr<VirtualCameraNode> node);

  platform::vcam::PropertySet* queryPropertySet() override { return this; }
  platform::vcam::KsControl* queryKsControl() override { return this; }
  platform::vcam::PictureSink* queryPictureSink() override { return this; }

  platform::vcam::Result get(const platform::vcam::Guid& set, uint32_t id, const void* instanceData,
                             uint32_t instanceSize, void* data, uint32_t size, uint32_t* returned) override;
  platform::vcam::Result set(const platform::vcam::Guid& set, uint32_t id, const void* instanceData,
                             uint32_t instanceSize, const void* data, uint32_t size) override;
  platform::vcam::Result querySupported(const platform::vcam::Guid& set, uint32_t id, uint32_t* support) override;
  platform::vcam::Result ksEvent(const platform::vcam::KsEvent* event, uint32_t eventSize,
                                 platform::vcam::KsEventData* data, uint32_t dataSize, uint32_t* returned) override;
  platform::vcam::Result writePicture(platform::vcam::PictureWriter& writer) override {
    return m_node->writePicture(writer);
  }

 private:
  std::shared_ptr<VirtualCameraNode> m_node;
};

}  // namespace vcam
