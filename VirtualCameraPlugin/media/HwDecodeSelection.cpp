/*
 * Sets up a VAAPI device for an FFmpeg decoder and brings its decoded frames back into system
 * memory. collectHwConfigs lists the pixel formats the decoder can give with such a device;
 * setupHwDecoding tries them and installs get_hw_format on the context. That callback receives the
 * context but not the selection object, so the format reaches it through a table keyed by context
 * and guarded by a mutex. Afterwards isHardwareFrame tells which frames transferToSystem has to
 * copy.
 */
#include "HwDecodeSelection.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "host/PluginLog.h"

namespace {

constexpr const char* kTag = "HwDecodeSelection";
// The one device type the plug-in decodes with on Linux.
constexpr AVHWDeviceType kDeviceType = AV_HWDEVICE_TYPE_VAAPI;

std::string ffmpegError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

const char* deviceTypeName(AVHWDeviceType type) {
  const char* name = av_hwdevice_get_type_name(type);
  return name != nullptr ? name : "unknown";
}

// The hardware format each codec context accepts during negotiation. Kept per context, not once per
// process, so that two decoders that overlap (one ending, the next starting) never see each other's.
std::mutex g_acceptedMutex;
std::vector<std::pair<const AVCodecContext*, AVPixelFormat>> g_accepted;

void setAccepted(const AVCodecContext* context, AVPixelFormat format) {
  std::lock_guard<std::mutex> lock(g_acceptedMutex);
  for (auto& entry : g_accepted) {
    if (entry.first == context) {
      entry.second = format;
      return;
    }
  }
  g_accepted.emplace_back(context, format);
}

void forgetAccepted(const AVCodecContext* context) {
  std::lock_guard<std::mutex> lock(g_acceptedMutex);
  std::erase_if(g_accepted, [context](const auto& entry) { return entry.first == context; });
}

AVPixelFormat acceptedFor(const AVCodecContext* context) {
  std::lock_guard<std::mutex> lock(g_acceptedMutex);
  for (const auto& entry : g_accepted) {
    if (entry.first == context) {
      return entry.second;
    }
  }
  return AV_PIX_FMT_NONE;
}

}  // namespace

HwDecodeSelection::HwDecodeSelection(std::shared_ptr<platform::gpu::GpuBackend> backend)
    : m_probe(backend), m_pBackend(std::move(backend)) {}

HwDecodeSelection::~HwDecodeSelection() { releaseHwDevice(); }

void HwDecodeSelection::releaseHwDevice() {
  if (m_pContext != nullptr) {
    // The table only compares addresses, so the context is not dereferenced here. If the entry
    // stayed, a new context at the same address would find the old format.
    forgetAccepted(m_pContext);
    m_pContext = nullptr;
  }
  av_buffer_unref(&m_pHwDevice);
}

std::vector<HwDecodeSelection::HwConfig> HwDecodeSelection::collectHwConfigs(const AVCodec* decoder) const {
  std::vector<HwConfig> configs;
  if (decoder == nullptr) {
    return configs;
  }
  for (AVHWDeviceType type = av_hwdevice_iterate_types(AV_HWDEVICE_TYPE_NONE); type != AV_HWDEVICE_TYPE_NONE;
       type = av_hwdevice_iterate_types(type)) {
    if (type != kDeviceType) {
      continue;
    }
    VC_LOG(1, kTag, "decodeProcess: hwDecode try  %s.", deviceTypeName(type));
    // FFmpeg returns null past the last config, which is the only way out of this loop.
    for (int index = 0;; ++index) {
      const AVCodecHWConfig* config = avcodec_get_hw_config(decoder, index);
      if (config == nullptr) {
        break;
      }
      // methods is a set of flags; only configs that work from hw_device_ctx count, because that
      // is the field hw_decoder_init fills.
      if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) != 0 && config->device_type == type) {
        VC_LOG(1, kTag, "decodeProcess: Decoder %s maybe support %s hw decode, pix_fmt: %d.", decoder->name,
               deviceTypeName(type), config->pix_fmt);
        configs.push_back(HwConfig{config->pix_fmt, type});
      }
    }
    VC_LOG(1, kTag, "decodeProcess: Decoder %s, %s hw decode find config finished, continue.", decoder->name,
           deviceTypeName(type));
  }
  return configs;
}

AVPixelFormat HwDecodeSelection::get_hw_format(AVCodecContext* context, const AVPixelFormat* formats) {
  const AVPixelFormat accepted = acceptedFor(context);
  // FFmpeg ends its list with AV_PIX_FMT_NONE. The loop stops before it, so a context without an
  // entry, for which acceptedFor gives that same value, matches nothing.
  for (const AVPixelFormat* format = formats; format != nullptr && *format != AV_PIX_FMT_NONE; ++format) {
    if (*format == accepted) {
      VC_LOG(1, kTag, "get_hw_format success *p = %d, hw_pix_fmt = %d", *format, accepted);
      return *format;
    }
    VC_LOG(1, kTag, "get_hw_format fail *p = %d, hw_pix_fmt = %d", *format, accepted);
  }
  VC_LOG(1, kTag, "get_hw_format Failed to get HW surface format.");
  return AV_PIX_FMT_YUV420P;
}

int HwDecodeSelection::hw_decoder_init(AVCodecContext* context, AVHWDeviceType type, AVBufferRef** device) {
  int ret = m_pBackend ? m_pBackend->createHwDevice(type, device) : AVERROR(ENOSYS);
  if (ret < 0) {
    VC_LOG(1, kTag, "hw_decoder_init Failed to create specified HW device.");
    VC_LOG(1, kTag, "hw_decoder_init %s: %s", deviceTypeName(type), ffmpegError(ret).c_str());
    return ret;
  }
  // The context gets a reference of its own beside the caller's, so either can be let go first. A
  // device it already had is dropped before the field is overwritten.
  av_buffer_unref(&context->hw_device_ctx);
  context->hw_device_ctx = av_buffer_ref(*device);
  if (context->hw_device_ctx == nullptr) {
    av_buffer_unref(device);
    return AVERROR(ENOMEM);
  }
  return ret;
}

bool HwDecodeSelection::setupHwDecoding(AVCodecContext* context, const std::vector<HwConfig>& configs) {
  // A repeated call starts from nothing. This must come before m_pContext is replaced, since the
  // old pointer is needed to remove the old table entry.
  releaseHwDevice();
  m_hardwareDecoding = false;
  m_hwPixelFormat = AV_PIX_FMT_NONE;
  m_downloadFormat = AV_PIX_FMT_NONE;
  m_originalGetFormat = context->get_format;
  m_pContext = context;
  for (const HwConfig& config : configs) {
    m_hwPixelFormat = config.pixelFormat;
    // Each try overwrites the context's one entry, so the callback sees the format of the last
    // config tried.
    setAccepted(context, config.pixelFormat);
    context->get_format = get_hw_format;
    if (hw_decoder_init(context, config.deviceType, &m_pHwDevice) < 0) {
      VC_LOG(1, kTag, "decodeProcess: hw_decoder_init fail  %s.", deviceTypeName(config.deviceType));
      continue;
    }
    VC_LOG(1, kTag, "decodeProcess: hw_decoder_init success  %s. hw_pix_fmt = %d", deviceTypeName(config.deviceType),
           config.pixelFormat);
    if (m_probe.IsHardwareDecodeSupported(context->codec_id)) {
      m_hardwareDecoding = true;
      return true;
    }
    VC_LOG(3, kTag, "isHWSupportDecode %d false", context->codec_id);
    // The probe is asked by codec id alone, so a further config would only repeat the question.
    // The context's reference goes here, our own in releaseHwDevice below.
    av_buffer_unref(&context->hw_device_ctx);
    break;
  }
  if (m_pHwDevice == nullptr) {
    VC_LOG(3, kTag, "Not allow sw decode");
  }
  // Gives the context its earlier negotiation callback back, since the entry that get_hw_format
  // looks up is removed below.
  context->get_format = m_originalGetFormat;
  m_hwPixelFormat = AV_PIX_FMT_NONE;
  releaseHwDevice();
  return false;
}

bool HwDecodeSelection::isHardwareFrame(const AVFrame* frame) const {
  return m_hardwareDecoding && frame != nullptr && frame->format == m_hwPixelFormat;
}

AVPixelFormat HwDecodeSelection::chooseDownloadFormat(const AVPixelFormat* offered, bool paramsChanged,
                                                      int wantedFormat) {
  // Chosen anew only when the parameters change; otherwise the last choice stands. With NV12 and
  // P010 offered and P010 wanted, NV12 is passed over and P010 kept; a wanted format that is not
  // offered leaves AV_PIX_FMT_NONE.
  if (paramsChanged) {
    m_downloadFormat = AV_PIX_FMT_NONE;
    for (const AVPixelFormat* format = offered; format != nullptr && *format != AV_PIX_FMT_NONE; ++format) {
      if (*format == wantedFormat) {
        m_downloadFormat = *format;
        break;
      }
    }
  }
  return m_downloadFormat;
}

int HwDecodeSelection::transferToSystem(const AVFrame* hwFrame, AVFrame* swFrame, bool paramsChanged,
                                        int wantedFormat) {
  if (paramsChanged) {
    AVPixelFormat* offered = nullptr;
    int ret = av_hwframe_transfer_get_formats(hwFrame->hw_frames_ctx, AV_HWFRAME_TRANSFER_DIRECTION_FROM, &offered, 0);
    if (ret < 0) {
      VC_LOG(3, kTag, "av_hwframe_transfer_get_formats: %s", ffmpegError(ret).c_str());
      chooseDownloadFormat(nullptr, true, wantedFormat);
    } else {
      chooseDownloadFormat(offered, true, wantedFormat);
    }
    // FFmpeg allocates the list and the caller frees it; av_free accepts the null that a failed
    // query can leave.
    av_free(offered);
  }
  // With AV_PIX_FMT_NONE here, FFmpeg picks the format itself for a frame that has no buffers yet.
  swFrame->format = m_downloadFormat;
  int ret = av_hwframe_transfer_data(swFrame, hwFrame, 0);
  if (ret >= 0) {
    // The transfer brings over the samples only; timestamps, colour tags and the like come with
    // the properties.
    ret = av_frame_copy_props(swFrame, hwFrame);
  }
  if (ret < 0) {
    VC_LOG(3, kTag, "decodeProcess Error transferring the data to system memory");
    VC_LOG(3, kTag, "transfer to system memory: %s", ffmpegError(ret).c_str());
    // A failure in either step leaves the caller an empty frame, not samples without their
    // properties.
    av_frame_unref(swFrame);
  }
  return ret;
}
