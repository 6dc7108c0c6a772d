#pragma once
#include <memory>
#include <mutex>
#include <vector>

#include "FakeVcamDevice.h"

namespace platform::vcam {

// A device system of scripted devices, listed in the order they were added. Install it with
// setDeviceSystem. Thread-safe.
class FakeVcamSystem final : public DeviceSystem {
 public:
  std::shared_ptr<FakeVcamDevice> addDevice(FakeVcamDevice::Options options = {});
  // What creating the device enumerator returns; a failure gives no enumerator.
  void setCreateResult(Result result);
  // What creating the video input category's enumerator returns; a failure gives none.
  void setCategoryResult(Result result);

  Result createSystemDeviceEnum(std::unique_ptr<SystemDeviceEnum>* devEnum) override;

 private:
  std::mutex m_mutex;
  std::vector<std::shared_ptr<FakeVcamDevice>> m_devices;
  Result m_createResult = kOk;
  Result m_categoryResult = kOk;
};

}  // namespace platform::vcam
