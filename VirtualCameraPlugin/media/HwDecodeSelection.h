#pragma once
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/hwcontext.h>
}

#include "HwDecodeProbe.h"
#include "platform/gpu/GpuBackend.h"

// Hardware decoding for one stream decoder: which hardware configurations its FFmpeg decoder offers
// (VA-API only), the hardware device on its codec context, the pixel-format negotiation that picks
// the hardware format, and the download of hardware frames to system memory.
// Use: collectHwConfigs for the found decoder; setupHwDecoding on the codec context before it is
// opened (true: hardware decoding is on; false: use the H.264 transform decoder instead); per decoded
// frame, isHardwareFrame and transferToSystem. Destroy the object after the codec context is freed.
// One decoding thread uses an object; libavcodec calls get_hw_format on that thread.
class HwDecodeSelection {
 public:
  struct HwConfig {
    AVPixelFormat pixelFormat;
    AVHWDeviceType deviceType;
  };

  explicit HwDecodeSelection(std::shared_ptr<platform::gpu::GpuBackend> backend = platform::gpu::gpuBackend());
  ~HwDecodeSelection();
  HwDecodeSelection(const HwDecodeSelection&) = delete;
  HwDecodeSelection& operator=(const HwDecodeSelection&) = delete;

  // The decoder's configurations with a hardware device context for the VA-API device type, in the
  // decoder's order.
  std::vector<HwConfig> collectHwConfigs(const AVCodec* decoder) const;

  // Tries the configurations in order: accept its pixel format, install get_hw_format, create the
  // device. The first device made is kept when the adapter probe confirms the context's codec; no
  // further configuration is tried after the probe says no. On false the context is as it was (its
  // own negotiation callback, no device).
  bool setupHwDecoding(AVCodecContext* context, const std::vector<HwConfig>& configs);

  // The negotiation callback while hardware decoding is set up: picks the accepted hardware format,
  // else 0 (planar YUV 4:2:0), which libavcodec takes only if it offered it.
  static AVPixelFormat get_hw_format(AVCodecContext* context, const AVPixelFormat* formats);
  // Creates the device of the type into *device (kept by the caller) and gives the context its own
  // reference. FFmpeg's result code.
  int hw_decoder_init(AVCodecContext* context, AVHWDeviceType type, AVBufferRef** device);

  bool IsHardwareDecodeSupported(int codecId) const { return m_probe.IsHardwareDecodeSupported(codecId); }
  bool hardwareDecoding() const { return m_hardwareDecoding; }
  AVPixelFormat hwPixelFormat() const { return m_hwPixelFormat; }
  // True for a frame in the hardware format while hardware decoding is on.
  bool isHardwareFrame(const AVFrame* frame) const;

  // Downloads a hardware frame into swFrame (which must hold no picture). While a parameter change is
  // pending the camera's format is asked for if the device offers it; the choice then holds for the
  // following frames until the next change, so that every frame after a change has the format the
  // converter was built for. FFmpeg's result code; failures are logged.
  int transferToSystem(const AVFrame* hwFrame, AVFrame* swFrame, bool paramsChanged, int wantedFormat);
  // The format choice of transferToSystem for the formats a device offers (ending with
  // AV_PIX_FMT_NONE); AV_PIX_FMT_NONE means the device's first one.
  AVPixelFormat chooseDownloadFormat(const AVPixelFormat* offered, bool paramsChanged, int wantedFormat);

 private:
  void releaseHwDevice();

  HwDecodeProbe m_probe;
  std::shared_ptr<platform::gpu::GpuBackend> m_pBackend;
  AVBufferRef* m_pHwDevice = nullptr;
  AVCodecContext* m_pContext = nullptr;
  AVPixelFormat (*m_originalGetFormat)(AVCodecContext*, const AVPixelFormat*) = nullptr;
  AVPixelFormat m_hwPixelFormat = AV_PIX_FMT_NONE;
  bool m_hardwareDecoding = false;
  AVPixelFormat m_downloadFormat = AV_PIX_FMT_NONE;
};
