#pragma once
#include <cstdint>
#include <string>

#include "GpuBackend.h"

namespace platform::gpu {

// The adapter through VA-API: DRM render nodes (renderD128, renderD129, ...) opened in order, the first
// that the driver initialises is the adapter; its PCI ids come from sysfs.
class VaapiGpuBackend final : public GpuBackend {
 public:
  explicit VaapiGpuBackend(std::string driDirectory = "/dev/dri", std::string sysfsDrmDirectory = "/sys/class/drm");

  AdapterProbe probeAdapter() override;
  int createHwDevice(AVHWDeviceType type, AVBufferRef** device) override;

  // Reads "vendor" and "device" (hexadecimal, as sysfs writes them) of a PCI device folder.
  static bool readPciIds(const std::string& deviceDirectory, uint32_t* vendorId, uint32_t* deviceId);

 private:
  std::string m_driDirectory;
  std::string m_sysfsDrmDirectory;
};

}  // namespace platform::gpu
