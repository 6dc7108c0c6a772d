#include "MfH264Dec.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "FFmpegDecoderRecord.h"
#include "FrameBufferReuse.h"
#include "host/PluginLog.h"
#include "hostcore/HostCore.h"
#include "platform/mft/PictureTarget.h"
#include "platform/mft/TransformProvider.h"

using platform::mft::FrameSize;
using platform::mft::MediaBuffer;
using platform::mft::MediaSample;
using platform::mft::MediaType;
using platform::mft::mftCode;
using platform::mft::MftStatus;
using platform::mft::VideoSubtype;

// The private data, constructed in libavcodec's zero-filled block by mf_init and destroyed by mf_close.
struct MfH264DecContext {
  std::unique_ptr<platform::mft::DecoderTransform> transform;
  std::unique_ptr<MediaType> inputType;
  std::unique_ptr<MediaType> outputType;
  uint32_t width = 0;  // 0 until the first stream change
  uint32_t height = 0;
  std::unique_ptr<MediaSample> outputSample;
  std::unique_ptr<platform::mft::TransformModule> library;
  bool started = false;
  uint32_t lumaStride = 0;
  uint32_t uStride = 0;
  uint32_t vStride = 0;
  bool selfCheck = false;  // opened by checkRecordOpens: no transform behind it
  // The stream's own parameter sets (the context's extradata) went ahead of a packet, or one carried its own.
  bool parameterSetsSeen = false;
};

static_assert(sizeof(MfH264DecContext) <= MfH264Dec::kPrivateDataSize, "the context lives in the private data");
static_assert(alignof(MfH264DecContext) <= 16, "libavcodec aligns private data to at least 16 bytes");

namespace {

constexpr const char* kTag = "MfH264Dec";
constexpr size_t kLogBufferSize = 2048;
// libavcodec's frame stride alignment (its largest, with AVX-512), for the same size check it makes.
constexpr int kStrideAlign = 64;

// This decoder's lines carry "<file>: <line>, " in front, not the plug-in's usual "<file>:<line> ".
void mfLog(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));
void mfLog(int line, const char* format, ...) {
  char buffer[kLogBufferSize];
  int used = std::snprintf(buffer, sizeof(buffer), "%s: %d, ", pluginLogBaseName(__FILE__), line);
  if (used < 0) {
    used = 0;
  }
  if (static_cast<size_t>(used) < sizeof(buffer) - 1) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer + used, sizeof(buffer) - static_cast<size_t>(used), format, arguments);
    va_end(arguments);
  }
  buffer[sizeof(buffer) - 1] = '\0';
  Winlog_Print(4, kTag, buffer);
}
#define MF_LOG(...) mfLog(__LINE__, __VA_ARGS__)

// Whether an Annex B access unit carries a sequence parameter set (NAL unit type 7).
bool carriesSps(const uint8_t* data, size_t size) {
  constexpr int kNalSps = 7;
  for (size_t i = 0; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1F) == kNalSps) {
      return true;
    }
  }
  return false;
}

int decompressFailed() {
  std::fputs("mf_decompress error\n", stderr);
  return -1;
}

MfH264DecContext* contextOf(AVCodecContext* avctx) {
  return std::launder(reinterpret_cast<MfH264DecContext*>(avctx->priv_data));
}

// Filled in by assignment: AVCodec's other fields stay zero, and naming them all (some deprecated)
// in an initializer would tie this file to every field of the public struct.
AVCodec recordCodec() {
  AVCodec codec{};
  codec.name = "MfH264Decoder";
  codec.long_name = "MFH264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10";
  codec.type = AVMEDIA_TYPE_VIDEO;
  codec.id = AV_CODEC_ID_H264;
  codec.capabilities = AV_CODEC_CAP_DR1 | AV_CODEC_CAP_DELAY;
  return codec;
}

const FFmpegDecoderRecord kRecord = {
    .codec = recordCodec(),
    .internalCapabilitiesAndCallbackType = FFmpegDecoderRecord::kCallbackDecode << FFmpegDecoderRecord::kCallbackShift,
    .privateDataSize = MfH264Dec::kPrivateDataSize,
    .updateThreadContext = nullptr,
    .updateThreadContextForUser = nullptr,
    .defaults = nullptr,
    .initStaticData = nullptr,
    .init = MfH264Dec::mf_init,
    .decode = MfH264Dec::mf_decompress,
    .close = MfH264Dec::mf_close,
    .flush = nullptr,
    .bitstreamFilters = nullptr,
    .hardwareConfigs = nullptr,
    .codecTags = nullptr,
};

// Marks a context opened by checkRecordOpens (its opaque points here).
const char kSelfCheckMark = 0;

}  // namespace

const AVCodec* MfH264Dec::codec() {
  static const bool usable = [] {
    std::string reason;
    if (!FFmpegDecoderRecord::checkLoadedLibrary(&reason) || !checkRecordOpens(&reason)) {
      MF_LOG("MfH264Decoder unusable: %s", reason.c_str());
      return false;
    }
    return true;
  }();
  return usable ? &kRecord.codec : nullptr;
}

bool MfH264Dec::checkRecordOpens(std::string* reason) {
  auto fail = [reason](const char* step, int code) {
    if (reason != nullptr) {
      char text[AV_ERROR_MAX_STRING_SIZE] = {};
      av_strerror(code, text, sizeof(text));
      *reason = std::string(step) + ": " + text;
    }
    return false;
  };
  AVCodecContext* avctx = avcodec_alloc_context3(&kRecord.codec);
  if (avctx == nullptr) {
    return fail("avcodec_alloc_context3", AVERROR(ENOMEM));
  }
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> owner(avctx,
                                                                   [](AVCodecContext* c) { avcodec_free_context(&c); });
  avctx->opaque = const_cast<char*>(&kSelfCheckMark);
  int ret = avcodec_open2(avctx, &kRecord.codec, nullptr);
  if (ret < 0) {
    return fail("avcodec_open2", ret);
  }
  // A drain runs the decode callback through libavcodec and must end with end-of-file.
  if ((ret = avcodec_send_packet(avctx, nullptr)) < 0) {
    return fail("avcodec_send_packet", ret);
  }
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  if (!frame) {
    return fail("av_frame_alloc", AVERROR(ENOMEM));
  }
  ret = avcodec_receive_frame(avctx, frame.get());
  if (ret != AVERROR_EOF) {
    return fail("avcodec_receive_frame", ret < 0 ? ret : AVERROR_BUG);
  }
  return true;
}

MftStatus MfH264Dec::mf_find_output_type(MfH264DecContext* context) {
  for (uint32_t index = 0;; ++index) {
    MediaType type;
    MftStatus status = context->transform->getOutputAvailableType(index, &type);
    if (status != platform::mft::MFT_OK) {
      return status;
    }
    if (type.subtype == VideoSubtype::IYUV) {
      context->outputType = std::unique_ptr<MediaType>(new (std::nothrow) MediaType(type));
      return context->outputType ? platform::mft::MFT_OK : platform::mft::MFT_E_OUT_OF_MEMORY;
    }
  }
}

MftStatus MfH264Dec::mf_create_output_sample(MfH264DecContext* context) {
  platform::mft::OutputStreamInfo info;
  MftStatus status = context->transform->getOutputStreamInfo(&info);
  if (status != platform::mft::MFT_OK) {
    MF_LOG("GetOutputStreamInfo failure: 0x%08X", mftCode(status));
    return status;
  }
  // Every packet gets an empty sample; a picture-sized block of the same size is kept rather than made
  // again, since allocating it anew for each packet costs as much as a copy of the picture.
  if (context->outputSample && context->outputSample->buffer &&
      context->outputSample->buffer->maxLength() == info.sampleSize) {
    context->outputSample->time = 0;
    return context->outputSample->buffer->setCurrentLength(0);
  }
  context->outputSample.reset();
  std::unique_ptr<MediaSample> sample(new (std::nothrow) MediaSample());
  if (!sample) {
    MF_LOG("MFCreateSample failure: 0x%08X", mftCode(platform::mft::MFT_E_OUT_OF_MEMORY));
    return platform::mft::MFT_E_OUT_OF_MEMORY;
  }
  sample->buffer = MediaBuffer::create(info.sampleSize);
  if (!sample->buffer) {
    MF_LOG("MFCreateMemoryBuffer failure: 0x%08X", mftCode(platform::mft::MFT_E_OUT_OF_MEMORY));
    return platform::mft::MFT_E_OUT_OF_MEMORY;
  }
  context->outputSample = std::move(sample);
  return platform::mft::MFT_OK;
}

bool MfH264Dec::initTransform(MfH264DecContext* context) {
  std::string reason;
  std::shared_ptr<platform::mft::TransformProvider> provider = platform::mft::transformProvider();
  context->library = provider ? provider->load(&reason) : nullptr;
  if (!context->library) {
    MF_LOG("decoder library unavailable: %s", reason.c_str());
    return false;
  }
  MftStatus status = context->library->startup();
  if (status != platform::mft::MFT_OK) {
    MF_LOG("MFStartup failure: 0x%08X", mftCode(status));
    return false;
  }
  context->started = true;
  status = context->library->createH264Decoder(&context->transform);
  if (status != platform::mft::MFT_OK || !context->transform) {
    MF_LOG("CoCreateInstance(CLSID_CMSH264DecoderMFT) failure: 0x%08X", mftCode(status));
    return false;
  }
  if ((status = context->transform->setLowLatencyMode(true)) != platform::mft::MFT_OK) {
    MF_LOG("SetValue(CODECAPI_AVLowLatencyMode) failure: 0x%08X", mftCode(status));
    return false;
  }
  context->inputType = std::unique_ptr<MediaType>(new (std::nothrow) MediaType(MediaType::video(VideoSubtype::H264)));
  if (!context->inputType) {
    MF_LOG("MFCreateMediaType failure: 0x%08X", mftCode(platform::mft::MFT_E_OUT_OF_MEMORY));
    return false;
  }
  if ((status = context->transform->setInputType(*context->inputType)) != platform::mft::MFT_OK) {
    MF_LOG("SetInputType failure: 0x%08X", mftCode(status));
    return false;
  }
  if ((status = mf_find_output_type(context)) != platform::mft::MFT_OK) {
    MF_LOG("mf_find_output_type failure: 0x%08X", mftCode(status));
    return false;
  }
  if ((status = context->transform->setOutputType(*context->outputType)) != platform::mft::MFT_OK) {
    MF_LOG("SetOutputType failure: 0x%08X", mftCode(status));
    return false;
  }
  if ((status = mf_create_output_sample(context)) != platform::mft::MFT_OK) {
    MF_LOG("mf_create_output_sample failure: 0x%08X", mftCode(status));
    return false;
  }
  return true;
}

int MfH264Dec::mf_init(AVCodecContext* avctx) {
  // libavcodec owns the block; mf_close ends the context's life in it.
  MfH264DecContext* context = new (avctx->priv_data) MfH264DecContext();  // NOLINT(cppcoreguidelines-owning-memory)
  if (avctx->opaque == &kSelfCheckMark) {
    // The start-up check proves that libavcodec takes the record; it must not need the decoder library.
    context->selfCheck = true;
    return 0;
  }
  // The transform's pictures are always 8-bit 4:2:0; the frames say so whatever the stream's
  // parameters carried (a context opened without them has no format at all).
  if (avctx->pix_fmt != AV_PIX_FMT_YUV420P && avctx->pix_fmt != AV_PIX_FMT_YUVJ420P) {
    avctx->pix_fmt = AV_PIX_FMT_YUV420P;
  }
  if (initTransform(context)) {
    return 1;
  }
  MF_LOG("mf_init failure");
  mf_close(avctx);
  return AVERROR_EXTERNAL;
}

int MfH264Dec::mf_close(AVCodecContext* avctx) {
  MfH264DecContext* context = contextOf(avctx);
  // The transform goes before its library; the library is shut down only if it was started.
  context->transform.reset();
  context->inputType.reset();
  context->outputType.reset();
  context->outputSample.reset();
  if (context->library) {
    if (context->started) {
      context->library->shutdown();
    }
    context->library.reset();
  }
  context->~MfH264DecContext();
  return 0;
}

int MfH264Dec::onStreamChange(MfH264DecContext* context, int packetSize) {
  context->outputType.reset();
  MftStatus status = mf_find_output_type(context);
  if (status != platform::mft::MFT_OK) {
    MF_LOG("mf_find_output_type failure: 0x%08X", mftCode(status));
    return decompressFailed();
  }
  if ((status = context->transform->setOutputType(*context->outputType)) != platform::mft::MFT_OK) {
    MF_LOG("SetOutputType failure: 0x%08X", mftCode(status));
    return decompressFailed();
  }
  if ((status = mf_create_output_sample(context)) != platform::mft::MFT_OK) {
    MF_LOG("mf_create_output_sample failure: 0x%08X", mftCode(status));
    return decompressFailed();
  }
  if (!context->outputType->frameSize) {
    MF_LOG("GetUINT64(MF_MT_FRAME_SIZE) failure: 0x%08X", mftCode(platform::mft::MFT_E_ATTRIBUTE_NOT_FOUND));
    return decompressFailed();
  }
  context->width = context->outputType->frameSize->width;
  context->height = context->outputType->frameSize->height;
  if (!context->outputType->defaultStride) {
    MF_LOG("GetUINT32(MF_MT_DEFAULT_STRIDE) failure: 0x%08X", mftCode(platform::mft::MFT_E_ATTRIBUTE_NOT_FOUND));
    return decompressFailed();
  }
  // Rows of the transform's buffer are padded to 16 bytes; the chroma planes have half the width.
  const uint32_t stride = static_cast<uint32_t>(*context->outputType->defaultStride);
  context->lumaStride = (stride + 15u) & ~15u;
  context->uStride = (context->lumaStride + 1) / 2;
  context->vStride = (context->lumaStride + 1) / 2;
  return packetSize;
}

// What libavcodec's own decoders do to get a frame: check the size, set the frame's size, format and
// properties, call the context's allocator and attach the per-frame decode data that libavcodec
// expects on frames of a direct-rendering decoder (it drops it before the caller sees the frame).
int MfH264Dec::getBuffer(AVCodecContext* avctx, AVFrame* frame) {
  int ret = av_image_check_size2(FFALIGN(avctx->width, kStrideAlign), avctx->height, avctx->max_pixels, AV_PIX_FMT_NONE,
                                 0, avctx);
  if (ret < 0 || avctx->pix_fmt < 0) {
    return ret < 0 ? ret : AVERROR(EINVAL);
  }
  frame->width = FFMAX(avctx->width, AV_CEIL_RSHIFT(avctx->coded_width, avctx->lowres));
  frame->height = FFMAX(avctx->height, AV_CEIL_RSHIFT(avctx->coded_height, avctx->lowres));
  frame->format = avctx->pix_fmt;
  frame->sample_aspect_ratio = avctx->sample_aspect_ratio;
  frame->color_range = avctx->color_range;
  frame->color_primaries = avctx->color_primaries;
  frame->color_trc = avctx->color_trc;
  frame->colorspace = avctx->colorspace;
  frame->chroma_location = avctx->chroma_sample_location;
  frame->reordered_opaque = avctx->reordered_opaque;
  ret = avctx->get_buffer2(avctx, frame, 0);
  if (ret < 0) {
    return ret;
  }
  const int chromaWidth = (frame->width + 1) / 2;
  if (frame->data[0] == nullptr || frame->data[1] == nullptr || frame->data[2] == nullptr ||
      frame->linesize[0] < frame->width || frame->linesize[1] < chromaWidth || frame->linesize[2] < chromaWidth) {
    av_frame_unref(frame);
    return AVERROR(EINVAL);
  }
  frame->private_ref = av_buffer_allocz(FFmpegDecoderRecord::kFrameDecodeDataSize);
  if (frame->private_ref == nullptr) {
    av_frame_unref(frame);
    return AVERROR(ENOMEM);
  }
  // The pool may hand back buffers that another thread read until it dropped them.
  FrameBufferReuse::reused(*frame);
  return 0;
}

int MfH264Dec::applyPictureSize(AVCodecContext* avctx, const MfH264DecContext* context) {
  // The context's dimensions, as libavcodec's decoders set them.
  int ret = av_image_check_size2(context->width, context->height, avctx->max_pixels, AV_PIX_FMT_NONE, 0, avctx);
  const uint32_t width = ret < 0 ? 0 : context->width;
  const uint32_t height = ret < 0 ? 0 : context->height;
  avctx->coded_width = static_cast<int>(width);
  avctx->coded_height = static_cast<int>(height);
  avctx->width = AV_CEIL_RSHIFT(static_cast<int>(width), avctx->lowres);
  avctx->height = AV_CEIL_RSHIFT(static_cast<int>(height), avctx->lowres);
  return ret;
}

int MfH264Dec::prepareFrame(AVCodecContext* avctx, const MfH264DecContext* context, AVFrame* frame) {
  int ret = applyPictureSize(avctx, context);
  if (ret < 0) {
    return ret;
  }
  // A frame already taken for this packet at this size is kept: low delay may write several pictures
  // into it before one is handed out.
  if (frame->data[0] != nullptr && frame->width == avctx->width && frame->height == avctx->height) {
    return 0;
  }
  av_frame_unref(frame);
  return getBuffer(avctx, frame);
}

// The frame to be handed out, lent to the transform so that the picture is written into it directly. It
// is taken from the caller's allocator only when a picture at the announced size is ready.
class MfH264Dec::FrameTarget final : public platform::mft::PictureTarget {
 public:
  FrameTarget(AVCodecContext* avctx, const MfH264DecContext* context, AVFrame* frame)
      : m_avctx(avctx), m_context(context), m_frame(frame) {}

  bool planesFor(const FrameSize& size, uint8_t* planes[3], size_t strides[3]) override {
    if (size.width != m_context->width || size.height != m_context->height ||
        prepareFrame(m_avctx, m_context, m_frame) < 0) {
      return false;
    }
    for (int plane = 0; plane < 3; ++plane) {
      planes[plane] = m_frame->data[plane];
      strides[plane] = static_cast<size_t>(m_frame->linesize[plane]);
    }
    return true;
  }

 private:
  AVCodecContext* m_avctx;
  const MfH264DecContext* m_context;
  AVFrame* m_frame;
};

int MfH264Dec::deliverPicture(AVCodecContext* avctx, MfH264DecContext* context, AVFrame* frame, int* gotFrame,
                              int packetSize, bool pictureInFrame) {
  // libavcodec leaves the time stamp of a frame to its decoder; the transform carries the packet's.
  if (pictureInFrame) {
    frame->pts = context->outputSample->time;
    *gotFrame = 1;
    return packetSize;
  }
  int ret = applyPictureSize(avctx, context);
  if (ret < 0) {
    av_frame_unref(frame);
    return ret;
  }
  const uint32_t width = context->width;
  const uint32_t height = context->height;

  // The picture must lie inside the buffer the transform filled, at the strides it announced; a
  // transform that disagrees with itself must not make us read past its buffer.
  const MediaBuffer* buffer = context->outputSample->buffer.get();
  const size_t chromaRows = (height + 1) / 2;
  const size_t chromaWidth = (width + 1) / 2;
  const size_t lumaBytes = static_cast<size_t>(context->lumaStride) * height;
  const size_t uBytes = static_cast<size_t>(context->uStride) * chromaRows;
  const size_t needed = lumaBytes + uBytes + static_cast<size_t>(context->vStride) * chromaRows;
  if (context->lumaStride < width || context->uStride < chromaWidth || context->vStride < chromaWidth ||
      buffer == nullptr || buffer->currentLength() < needed) {
    MF_LOG("picture of %ux%u does not fit its buffer: %zu of %zu bytes at strides %u/%u/%u", width, height,
           buffer ? buffer->currentLength() : 0, needed, context->lumaStride, context->uStride, context->vStride);
    av_frame_unref(frame);
    return decompressFailed();
  }

  if (prepareFrame(avctx, context, frame) < 0) {
    av_log(avctx, AV_LOG_ERROR, "Unable to allocate buffer\n");
    return decompressFailed();
  }

  // Row by row: the frame's line sizes are the allocator's, not the transform's strides.
  const uint8_t* source = buffer->data();
  const struct {
    const uint8_t* rows;
    uint32_t stride;
    size_t rowBytes;
    size_t rowCount;
  } planes[3] = {
      {source, context->lumaStride, width, height},
      {source + lumaBytes, context->uStride, chromaWidth, chromaRows},
      {source + lumaBytes + uBytes, context->vStride, chromaWidth, chromaRows},
  };
  for (int plane = 0; plane < 3; ++plane) {
    uint8_t* destination = frame->data[plane];
    for (size_t row = 0; row < planes[plane].rowCount; ++row) {
      std::memcpy(destination + row * static_cast<size_t>(frame->linesize[plane]),
                  planes[plane].rows + row * planes[plane].stride, planes[plane].rowBytes);
    }
  }
  frame->pts = context->outputSample->time;
  *gotFrame = 1;
  return packetSize;
}

int MfH264Dec::mf_decompress(AVCodecContext* avctx, AVFrame* frame, int* gotFrame, AVPacket* packet) {
  MfH264DecContext* context = contextOf(avctx);
  *gotFrame = 0;
  const int packetSize = packet->size > 0 ? packet->size : 0;
  if (context->selfCheck) {
    return packetSize;
  }

  // A stream whose parameter sets came only out of band (in the SDP file, so in the extradata) is
  // undecodable without them: they go ahead of the first packet that brings none of its own.
  size_t prefix = 0;
  if (!context->parameterSetsSeen && packetSize > 0) {
    context->parameterSetsSeen = true;
    if (avctx->extradata_size > 0 && !carriesSps(packet->data, static_cast<size_t>(packetSize))) {
      prefix = static_cast<size_t>(avctx->extradata_size);
    }
  }
  MediaSample input;
  input.time = packet->pts;
  input.buffer = MediaBuffer::create(prefix + static_cast<size_t>(packetSize));
  if (!input.buffer) {
    MF_LOG("MFCreateMemoryBuffer failure: 0x%08X", mftCode(platform::mft::MFT_E_OUT_OF_MEMORY));
    return decompressFailed();
  }
  if (prefix > 0) {
    std::memcpy(input.buffer->data(), avctx->extradata, prefix);
  }
  if (packetSize > 0) {
    std::memcpy(input.buffer->data() + prefix, packet->data, static_cast<size_t>(packetSize));
  }
  MftStatus status = input.buffer->setCurrentLength(prefix + static_cast<size_t>(packetSize));
  if (status != platform::mft::MFT_OK) {
    MF_LOG("SetCurrentLength failure: 0x%08X", mftCode(status));
    return decompressFailed();
  }
  if ((status = context->transform->processInput(input)) != platform::mft::MFT_OK) {
    MF_LOG("ProcessInput failure: 0x%08X", mftCode(status));
    return decompressFailed();
  }
  if ((status = mf_create_output_sample(context)) != platform::mft::MFT_OK) {
    MF_LOG("mf_create_output_sample failure: 0x%08X", mftCode(status));
    return decompressFailed();
  }

  // A stream change is taken in the same call and the picture that announced it asked for again: it is
  // the stream's first picture (or the first at the new size), not one to leave for the next packet.
  int changeFailed = 0;
  bool holdsPicture = false;    // a picture not yet delivered waits in the output sample or the frame
  bool pictureInFrame = false;  // the newest picture went straight into the frame
  FrameTarget target(avctx, context, frame);
  const auto output = [&]() {
    MediaSample* sample = context->outputSample.get();
    sample->target = &target;
    const MftStatus taken = context->transform->processOutput(sample);
    sample->target = nullptr;  // lent for this call only
    if (taken == platform::mft::MFT_OK) {
      pictureInFrame = sample->inTarget;
    }
    return taken;
  };
  const auto takeOutput = [&]() {
    MftStatus taken = output();
    if (taken == platform::mft::MFT_E_STREAM_CHANGE) {
      holdsPicture = false;  // the change makes a new output sample
      pictureInFrame = false;
      if (onStreamChange(context, packetSize) < 0) {
        changeFailed = -1;
        return taken;
      }
      taken = output();
    }
    holdsPicture = holdsPicture || taken == platform::mft::MFT_OK;
    return taken;
  };
  // Every way out without a picture leaves the frame as it came.
  const auto noPicture = [frame](int result) {
    av_frame_unref(frame);
    return result;
  };
  status = takeOutput();
  if (changeFailed < 0) {
    return noPicture(changeFailed);
  }
  if (status == platform::mft::MFT_E_NEED_MORE_INPUT || status == platform::mft::MFT_E_STREAM_CHANGE) {
    return noPicture(packetSize);
  }
  if (status != platform::mft::MFT_OK) {
    MF_LOG("ProcessOutput failure: 0x%08X", mftCode(status));
    return noPicture(decompressFailed());
  }
  if ((avctx->flags & AV_CODEC_FLAG_LOW_DELAY) != 0) {
    // One frame per packet cannot catch up once a picture waited: every later packet would come out one
    // packet late. A caller that asks for low delay gets the newest picture the transform can make now;
    // the older one is dropped, and one at a new size takes the place of those before it.
    MftStatus more = platform::mft::MFT_OK;
    while ((more = takeOutput()) == platform::mft::MFT_OK) {
    }
    if (changeFailed < 0) {
      return noPicture(changeFailed);
    }
    if (!holdsPicture) {
      return noPicture(packetSize);  // a change with no picture at its size yet: it comes with a later packet
    }
  }
  return deliverPicture(avctx, context, frame, gotFrame, packetSize, pictureInFrame);
}
