/*
 * Answers from a probe result and a device code fixed at construction, counting calls under one
 * mutex so that counts can be read while another thread calls.
 */
#include "FakeGpuBackend.h"

#include <utility>

extern "C" {
#include <libavutil/error.h>
}

namespace platform::gpu {

FakeGpuBackend::FakeGpuBackend(AdapterProbe probe, int deviceResult)
    : m_probe(std::move(probe)), m_deviceResult(deviceResult) {}

AdapterProbe FakeGpuBackend::probeAdapter() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_probeCount;
  return m_probe;
}

int FakeGpuBackend::createHwDevice(AVHWDeviceType type, AVBufferRef** device) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_deviceCount;
  // Only a negative code is a scripted failure; zero or a positive one goes on to allocate a
  // context.
  if (m_deviceResult < 0) {
    *device = nullptr;
    return m_deviceResult;
  }
  *device = av_hwdevice_ctx_alloc(type);
  return *device != nullptr ? 0 : AVERROR(ENOMEM);
}

int FakeGpuBackend::probeCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_probeCount;
}

int FakeGpuBackend::deviceCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_deviceCount;
}

}  // namespace platform::gpu
