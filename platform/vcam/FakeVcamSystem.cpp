/*
 * Lists scripted devices through the calls of an ordinary device system. createSystemDeviceEnum
 * copies the device list and the category result into a new enumerator, so a later addDevice or
 * setCategoryResult shows only in enumerators created after it. createClassEnumerator then makes
 * new monikers from that copy on each call.
 */
#include "FakeVcamSystem.h"

#include "ListEnumMoniker.h"

namespace platform::vcam {

namespace {

class FakeDeviceEnum final : public SystemDeviceEnum {
 public:
  FakeDeviceEnum(std::vector<std::shared_ptr<FakeVcamDevice>> devices, Result categoryResult)
      : m_devices(std::move(devices)), m_categoryResult(categoryResult) {}

  Result createClassEnumerator(DeviceCategory category, std::unique_ptr<EnumMoniker>* enumerator,
                               uint32_t /*flags*/) override {
    if (enumerator == nullptr) {
      return kPointer;
    }
    enumerator->reset();
    if (!succeeded(m_categoryResult)) {
      return m_categoryResult;
    }
    // An empty category gives kFalse and a null enumerator, so a client has to check the pointer
    // or the exact result.
    if (category != DeviceCategory::VideoInput || m_devices.empty()) {
      return kFalse;
    }
    std::vector<std::unique_ptr<Moniker>> monikers;
    for (const auto& device : m_devices) {
      monikers.push_back(device->makeMoniker());
    }
    *enumerator = std::make_unique<ListEnumMoniker>(std::move(monikers));
    return kOk;
  }

 private:
  std::vector<std::shared_ptr<FakeVcamDevice>> m_devices;
  Result m_categoryResult;
};

}  // namespace

// The list and the caller share the device, so a test can go on scripting it while clients use it.
std::shared_ptr<FakeVcamDevice> FakeVcamSystem::addDevice(FakeVcamDevice::Options options) {
  auto device = std::make_shared<FakeVcamDevice>(std::move(options));
  std::lock_guard<std::mutex> guard(m_mutex);
  m_devices.push_back(device);
  return device;
}

void FakeVcamSystem::setCreateResult(Result result) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_createResult = result;
}

void FakeVcamSystem::setCategoryResult(Result result) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_categoryResult = result;
}

Result FakeVcamSystem::createSystemDeviceEnum(std::unique_ptr<SystemDeviceEnum>* devEnum) {
  if (devEnum == nullptr) {
    return kPointer;
  }
  std::lock_guard<std::mutex> guard(m_mutex);
  // Cleared before the scripted result is looked at, so a failure leaves no earlier enumerator
  // behind.
  devEnum->reset();
  if (!succeeded(m_createResult)) {
    return m_createResult;
  }
  *devEnum = std::make_unique<FakeDeviceEnum>(m_devices, m_categoryResult);
  return kOk;
}

}  // namespace platform::vcam
