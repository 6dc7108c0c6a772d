#pragma once
#include <mutex>

#include "GpuBackend.h"

namespace platform::gpu {

// A scripted adapter for tests: the probe answers what it was given; a device creation either fails
// with the given code or hands out an FFmpeg device context of the asked type that was never
// initialised (enough to be attached to a codec context, not to decode with).
class FakeGpuBackend final : public GpuBackend {
 public:
  explicit FakeGpuBackend(AdapterProbe probe = {}, int deviceResult = 0);

  AdapterProbe probeAdapter() override;
  int createHwDevice(AVHWDeviceType type, AVBufferRef** device) override;

  int probeCount() const;
  int deviceCount() const;

 private:
  mutable std::mutex m_mutex;
  AdapterProbe m_probe;
  int m_deviceResult;
  int m_probeCount = 0;
  int m_deviceCount = 0;
};

}  // namespace platform::gpu
