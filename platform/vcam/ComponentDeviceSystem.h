#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "VideoDevices.h"

namespace platform::vcam {

// The default device system: the video input category holds the devices of the virtual camera
// component, a shared library loaded on the first enumeration and kept for the life of the process (its
// camera node lives as long as the process). The component is looked up at $VCAM_COMPONENT, else as
// libvcam_component.so beside this platform library. A component that cannot be loaded leaves the
// category empty, and the next enumeration tries again.
class ComponentDeviceSystem final : public DeviceSystem, public std::enable_shared_from_this<ComponentDeviceSystem> {
 public:
  explicit ComponentDeviceSystem(std::string componentPath = defaultComponentPath());
  // Needs the system to be owned by a shared_ptr: its enumerators keep it alive.
  Result createSystemDeviceEnum(std::unique_ptr<SystemDeviceEnum>* devEnum) override;

  static std::string defaultComponentPath();
  // The component's entry, loading it if needed; null when it cannot be loaded (reason on standard error).
  ComponentEnumerateFn entry();

 private:
  const std::string m_componentPath;
  std::mutex m_mutex;
  ComponentEnumerateFn m_entry = nullptr;
};

}  // namespace platform::vcam
