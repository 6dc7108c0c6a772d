// The component's entry, found by the platform's default device system after it loads this library.
#include <cstdio>

#include "SharedVirtualCamera.h"
#include "VirtualCameraMoniker.h"

using namespace platform::vcam;

extern "C" __attribute__((visibility("default"))) Result vcam_component_enumerate(
    DeviceCategory category, std::vector<std::unique_ptr<Moniker>>* monikers) {
  if (monikers == nullptr) {
    return kPointer;
  }
  if (category != DeviceCategory::VideoInput) {
    return kOk;
  }
  std::string error;
  std::shared_ptr<vcam::VirtualCameraNode> node = vcam::SharedVirtualCamera::acquire(&error);
  if (!node) {
    std::fprintf(stderr, "vcam-virtual-camera: %s\n", error.c_str());
    return kNotReady;
  }
  monikers->push_back(std::make_unique<vcam::VirtualCameraMoniker>(std::move(node)));
  return kOk;
}

// The entry's type must stay what the platform looks up.
static_assert(std::is_same_v<decltype(&vcam_component_enumerate), ComponentEnumerateFn>);
