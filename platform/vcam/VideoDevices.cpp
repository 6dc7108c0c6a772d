/*
 * Holds one device system for the process behind a mutex, creating the default on demand unless
 * another was installed.
 */
#include "VideoDevices.h"

#include <mutex>

#include "ComponentDeviceSystem.h"

namespace platform::vcam {

namespace {
std::mutex g_systemMutex;
std::shared_ptr<DeviceSystem>& current() {
  static std::shared_ptr<DeviceSystem> system;
  return system;
}
}  // namespace

std::shared_ptr<DeviceSystem> deviceSystem() {
  std::lock_guard<std::mutex> guard(g_systemMutex);
  auto& system = current();
  if (!system) {
    system = std::make_shared<ComponentDeviceSystem>();
  }
  return system;
}

std::shared_ptr<DeviceSystem> setDeviceSystem(std::shared_ptr<DeviceSystem> system) {
  std::lock_guard<std::mutex> guard(g_systemMutex);
  auto previous = std::move(current());
  current() = std::move(system);
  return previous;
}

// The shared_ptr returned by deviceSystem() keeps the backend alive during this call, even if
// another thread replaces it.
Result createSystemDeviceEnum(std::unique_ptr<SystemDeviceEnum>* devEnum) {
  return deviceSystem()->createSystemDeviceEnum(devEnum);
}

}  // namespace platform::vcam
