#pragma once
#include <memory>

#include "platform/gpu/GpuBackend.h"

// Whether the graphics adapter can decode a codec in hardware: the first adapter that opens must
// offer a full-decode profile of the codec, and for H.265 it must not be on the host's black list.
// Each call probes afresh (opens and closes the adapter). Callable from any thread.
class HwDecodeProbe {
 public:
  // FFmpeg's codec ids for the two codecs the phone sends.
  static constexpr int kCodecH264 = 27;
  static constexpr int kCodecH265 = 173;

  explicit HwDecodeProbe(std::shared_ptr<platform::gpu::GpuBackend> backend = platform::gpu::gpuBackend());

  bool IsHardwareDecodeSupported(int codecId) const;

 private:
  std::shared_ptr<platform::gpu::GpuBackend> m_pBackend;
};
