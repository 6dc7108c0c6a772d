#pragma once
#include <memory>

#include "GpuAdapter.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/hwcontext.h>
}

namespace platform::gpu {

// The graphics adapter as hardware decoding needs it: a probe of what it can decode and the FFmpeg
// hardware device made on it. Thread-safe: each call stands alone.
class GpuBackend {
 public:
  virtual ~GpuBackend() = default;
  // Opens the first usable adapter, reads its ids and decoding profiles, and closes it again.
  virtual AdapterProbe probeAdapter() = 0;
  // An FFmpeg hardware device context of the type on the default device, into *device; FFmpeg's
  // result code (0 or a negative error).
  virtual int createHwDevice(AVHWDeviceType type, AVBufferRef** device) = 0;
};

// The process-wide backend: VA-API unless one was installed. A caller keeps what it got alive while it
// uses it.
std::shared_ptr<GpuBackend> gpuBackend();
// Installs a backend (tests: a fake); null restores the default. Returns the previous one.
std::shared_ptr<GpuBackend> setGpuBackend(std::shared_ptr<GpuBackend> backend);

}  // namespace platform::gpu
