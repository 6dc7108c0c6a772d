#include "media/FrameConverter.h"

#include <algorithm>
#include <cstdio>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "host/PluginLog.h"

namespace {
constexpr const char* kTag = "FrameConverter";
constexpr size_t kTextSize = 512;

// One slice thread for the graph: the converter runs on a push thread beside the decoder, and FFmpeg's
// default (one thread per core, twice over: the graph's pool and the scaler's) buys little for one frame
// at a time while it competes with decoding.
constexpr int kGraphThreads = 1;

struct InOutDeleter {
  void operator()(AVFilterInOut* inOut) const { avfilter_inout_free(&inOut); }
};
using InOutPtr = std::unique_ptr<AVFilterInOut, InOutDeleter>;

std::string errorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

// Sizes and offsets are kept even: then every 4:2:0 and 4:2:2 chroma sample lies wholly inside the picture
// or wholly inside a bar. Odd values make the pad filter round them itself, which drops the picture's last
// column, makes the bars uneven and, in the packed 4:2:2 output, mixes picture and bar in one chroma pair.
int evenSize(int value) { return std::max(2, value & ~1); }
int evenOffset(int value) { return std::max(0, value & ~1); }

// The pad filter cannot draw into packed 4:2:2. Left to itself the graph would pad in 4:2:0 and then
// convert to the target, whose vertical chroma interpolation bleeds the picture's colour a few rows into
// the bars; padding in planar 4:2:2 leaves only a lossless repacking after the bars are drawn.
bool isRgb(int format) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  return descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_RGB) != 0;
}

// The camera's YUV pictures are limited-range BT.601 at every size, as the camera announces: what browsers
// and V4L2 programs assume for camera video whatever its size (they read no colorimetry). The scaler
// options below turn a source tagged otherwise into that; RGB targets take the source's own matrix.
std::string colourOptionsFor(int targetFormat, bool convertColours) {
  if (!convertColours || isRgb(targetFormat)) {
    return {};
  }
  return "out_color_matrix=bt601:out_range=tv";
}

const char* padFormatFor(AVPixelFormat target) {
  switch (target) {
    case AV_PIX_FMT_YUYV422:
    case AV_PIX_FMT_UYVY422:
      return "yuv422p";
    default:
      return nullptr;
  }
}
}  // namespace

void FrameConverter::GraphDeleter::operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
void FrameConverter::ScalerDeleter::operator()(SwsContext* scaler) const { sws_freeContext(scaler); }

FrameConverter::StreamInfo FrameConverter::streamInfo(const AVStream& stream) {
  return StreamInfo{stream.time_base, stream.sample_aspect_ratio};
}

std::string FrameConverter::sourceArguments(int sourceWidth, int sourceHeight, int sourceFormat,
                                            const std::optional<StreamInfo>& stream) {
  char text[kTextSize] = {};
  if (stream) {
    AVRational aspect = stream->sampleAspectRatio;
    // FFmpeg writes an unknown aspect ratio as 0/0 at times; the buffer source wants a valid fraction.
    if (aspect.den < 1) {
      aspect.den = 1;
    }
    std::snprintf(text, sizeof(text), "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", sourceWidth,
                  sourceHeight, sourceFormat, stream->timeBase.num, stream->timeBase.den, aspect.num, aspect.den);
  } else {
    std::snprintf(text, sizeof(text), "video_size=%dx%d:pix_fmt=%d:time_base=1/9000:pixel_aspect=0/1", sourceWidth,
                  sourceHeight, sourceFormat);
  }
  return text;
}

bool FrameConverter::needsColourConversion(const AVFrame& frame, int targetFormat) {
  if (isRgb(targetFormat)) {
    return false;
  }
  // Untagged is what the scaler takes it for: BT.601.
  const bool bt601 = frame.colorspace == AVCOL_SPC_UNSPECIFIED || frame.colorspace == AVCOL_SPC_BT470BG ||
                     frame.colorspace == AVCOL_SPC_SMPTE170M;
  return !bt601 || frame.color_range == AVCOL_RANGE_JPEG;
}

std::string FrameConverter::filterText(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight,
                                       int targetFormat, bool convertColours) {
  const char* formatName = av_get_pix_fmt_name(static_cast<AVPixelFormat>(targetFormat));
  if (formatName == nullptr || sourceWidth < 1 || sourceHeight < 1) {
    return {};
  }
  char text[kTextSize] = {};
  const std::string colour = colourOptionsFor(targetFormat, convertColours);
  if (sourceWidth == targetWidth && sourceHeight == targetHeight) {
    if (colour.empty()) {
      std::snprintf(text, sizeof(text), "format=pix_fmts=%s", formatName);
    } else {
      std::snprintf(text, sizeof(text), "scale=%s,format=pix_fmts=%s", colour.c_str(), formatName);
    }
    return text;
  }
  // The first scaler fixes the colours; later stages only repack in the same matrix and range.
  const std::string scaleOptions = colour.empty() ? "" : ":" + colour;
  const float widthRatio = static_cast<float>(targetWidth) / static_cast<float>(sourceWidth);
  const float heightRatio = static_cast<float>(targetHeight) / static_cast<float>(sourceHeight);
  int scaledWidth = targetWidth;
  int scaledHeight = targetHeight;
  int x = 0;
  int y = 0;
  if (widthRatio > heightRatio) {
    scaledWidth = evenSize(static_cast<int>(static_cast<float>(sourceWidth) * heightRatio));
    x = evenOffset((targetWidth - scaledWidth) / 2);
  } else {
    scaledHeight = evenSize(static_cast<int>(static_cast<float>(sourceHeight) * widthRatio));
    y = evenOffset((targetHeight - scaledHeight) / 2);
  }
  if (x == 0 && y == 0) {
    // A difference of a few pixels is stretched away rather than padded.
    std::snprintf(text, sizeof(text), "scale=%d:%d%s,format=pix_fmts=%s", targetWidth, targetHeight,
                  scaleOptions.c_str(), formatName);
  } else {
    const char* padFormat = padFormatFor(static_cast<AVPixelFormat>(targetFormat));
    char padStage[64] = {};
    if (padFormat != nullptr) {
      std::snprintf(padStage, sizeof(padStage), "format=pix_fmts=%s,", padFormat);
    }
    std::snprintf(text, sizeof(text), "scale=%d:%d%s,%spad=%d:%d:%d:%d:black,format=pix_fmts=%s", scaledWidth,
                  scaledHeight, scaleOptions.c_str(), padStage, targetWidth, targetHeight, x, y, formatName);
  }
  return text;
}

std::unique_ptr<FrameConverter> FrameConverter::build(int sourceWidth, int sourceHeight, int sourceFormat,
                                                      const std::optional<StreamInfo>& stream, int targetWidth,
                                                      int targetHeight, int targetFormat) {
  std::unique_ptr<FrameConverter> converter(
      new FrameConverter(sourceWidth, sourceHeight, sourceFormat, stream, targetWidth, targetHeight, targetFormat));
  converter->configure();
  return converter;
}

FrameConverter::FrameConverter(int sourceWidth, int sourceHeight, int sourceFormat,
                               const std::optional<StreamInfo>& stream, int targetWidth, int targetHeight,
                               int targetFormat)
    : m_sourceWidth(sourceWidth),
      m_sourceHeight(sourceHeight),
      m_sourceFormat(sourceFormat),
      m_stream(stream),
      m_targetWidth(targetWidth),
      m_targetHeight(targetHeight),
      m_targetFormat(targetFormat) {}

FrameConverter::~FrameConverter() = default;

void FrameConverter::configure() {
  m_inited = false;
  m_source = nullptr;
  m_sink = nullptr;
  m_graph.reset();

  // A size of 0 reads as "keep the input's" to the scale filter: the output would silently miss the target.
  if (m_sourceWidth < 1 || m_sourceHeight < 1 || m_targetWidth < 1 || m_targetHeight < 1) {
    VC_LOG(3, kTag, "invalid size: %d x %d -> %d x %d", m_sourceWidth, m_sourceHeight, m_targetWidth, m_targetHeight);
    return;
  }

  const AVFilter* bufferFilter = avfilter_get_by_name("buffer");
  const AVFilter* sinkFilter = avfilter_get_by_name("buffersink");
  InOutPtr outputs(avfilter_inout_alloc());
  InOutPtr inputs(avfilter_inout_alloc());
  m_graph.reset(avfilter_graph_alloc());
  if (bufferFilter == nullptr || sinkFilter == nullptr || !outputs || !inputs || !m_graph) {
    VC_LOG(3, kTag, "Could not avfilter_graph_config");
    m_graph.reset();
    return;
  }
  // Before the first filter: the graph's thread pool is made when the first filter is added.
  m_graph->nb_threads = kGraphThreads;
  if (m_sourceWidth == m_targetWidth && m_sourceHeight == m_targetHeight) {
    // Only the pixel format changes. With the fast flags swscale repacks directly (4:2:0 to packed 4:2:2
    // uses each chroma row for both of its luma rows) instead of filtering every row: about a tenth of
    // the work, for the commonest case of a camera taking the phone's size. Scaled graphs keep bicubic.
    m_graph->scale_sws_opts = av_strdup("flags=fast_bilinear");
  }

  const std::string arguments = sourceArguments(m_sourceWidth, m_sourceHeight, m_sourceFormat, m_stream);
  int ret = avfilter_graph_create_filter(&m_source, bufferFilter, "in", arguments.c_str(), nullptr, m_graph.get());
  if (ret < 0) {
    VC_LOG(3, kTag, "Error: cannot create buffer source. (%s)", errorText(ret).c_str());
    m_source = nullptr;
    return;
  }
  ret = avfilter_graph_create_filter(&m_sink, sinkFilter, "out", nullptr, nullptr, m_graph.get());
  if (ret < 0) {
    VC_LOG(3, kTag, "Error: cannot create buffer sink (%s)", errorText(ret).c_str());
    m_sink = nullptr;
    return;
  }

  outputs->name = av_strdup("in");
  outputs->filter_ctx = m_source;
  outputs->pad_idx = 0;
  outputs->next = nullptr;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = m_sink;
  inputs->pad_idx = 0;
  inputs->next = nullptr;

  const std::string text =
      filterText(m_sourceWidth, m_sourceHeight, m_targetWidth, m_targetHeight, m_targetFormat, m_convertColours);
  // Parsing takes the descriptors it links and leaves the rest for us to free.
  AVFilterInOut* inputsRaw = inputs.release();
  AVFilterInOut* outputsRaw = outputs.release();
  ret = text.empty() ? AVERROR(EINVAL)
                     : avfilter_graph_parse_ptr(m_graph.get(), text.c_str(), &inputsRaw, &outputsRaw, nullptr);
  inputs.reset(inputsRaw);
  outputs.reset(outputsRaw);
  if (ret >= 0) {
    ret = avfilter_graph_config(m_graph.get(), nullptr);
  }
  if (ret < 0) {
    VC_LOG(3, kTag, "Could not avfilter_graph_config (%s: %s)", text.empty() ? "no filter text" : text.c_str(),
           errorText(ret).c_str());
    return;
  }

  // The pad filter rounds sizes to the chroma grid of the format it runs in; a target that this grid cannot
  // hold would come out smaller than asked, and the camera would read past the picture's rows.
  const int width = av_buffersink_get_w(m_sink);
  const int height = av_buffersink_get_h(m_sink);
  const int format = av_buffersink_get_format(m_sink);
  if (width != m_targetWidth || height != m_targetHeight || format != m_targetFormat) {
    VC_LOG(3, kTag, "graph gives %d x %d format %d, not the target %d x %d format %d", width, height, format,
           m_targetWidth, m_targetHeight, m_targetFormat);
    return;
  }
  m_inited = true;
}

int FrameConverter::convert(const AVFrame& frame, AVFrame& out) {
  av_frame_unref(&out);
  const bool convertColours = needsColourConversion(frame, m_targetFormat);
  if (frame.width != m_sourceWidth || frame.height != m_sourceHeight || frame.format != m_sourceFormat ||
      convertColours != m_convertColours) {
    // The scale filter would follow a new size on its own but keep its old output size: a rotated phone
    // would come out stretched instead of padded. Build the graph again for the new source; likewise for
    // a source whose colours now need converting, or no longer do.
    VC_LOG(2, kTag, "source changed from %d x %d format %d to %d x %d format %d (colours %s), rebuilding",
           m_sourceWidth, m_sourceHeight, m_sourceFormat, frame.width, frame.height, frame.format,
           convertColours ? "converted" : "as sent");
    m_sourceWidth = frame.width;
    m_sourceHeight = frame.height;
    m_sourceFormat = frame.format;
    m_convertColours = convertColours;
    configure();
  }
  if (!m_inited) {
    VC_LOG(3, kTag, "process not inited");
    return AVERROR(EINVAL);
  }
  // The buffer source only takes a new reference with KEEP_REF; it does not write to the frame.
  int ret = av_buffersrc_add_frame_flags(m_source, const_cast<AVFrame*>(&frame), AV_BUFFERSRC_FLAG_KEEP_REF);
  if (ret < 0) {
    VC_LOG(3, kTag, "add_frame fail: %d (%s)", ret, errorText(ret).c_str());
    return ret;
  }
  ret = av_buffersink_get_frame(m_sink, &out);
  if (ret < 0) {
    VC_LOG(3, kTag, "get_frame fail: %d (%s)", ret, errorText(ret).c_str());
    return ret;
  }
  return 0;
}

bool FrameConverter::convertsDirectly(const AVFrame& frame) const {
  // swscale's vector loops store whole blocks of 16 pixels: at other widths they write past a row's end,
  // and past the end of a buffer that holds nothing after its last row.
  constexpr int kBlock = 16;
  return frame.width % kBlock == 0 && frame.height % 2 == 0 && frame.width == m_targetWidth &&
         frame.height == m_targetHeight && frame.width > 0 && frame.height > 0 && frame.format >= 0 &&
         av_pix_fmt_desc_get(static_cast<AVPixelFormat>(m_targetFormat)) != nullptr &&
         !needsColourConversion(frame, m_targetFormat);
}

int FrameConverter::convertInto(const AVFrame& frame, uint8_t* const planes[4], const int strides[4]) {
  if (!convertsDirectly(frame)) {
    VC_LOG(3, kTag, "convertInto: %d x %d format %d is not a plain repacking to %d x %d format %d", frame.width,
           frame.height, frame.format, m_targetWidth, m_targetHeight, m_targetFormat);
    return AVERROR(EINVAL);
  }
  // The flags the graph's repacking uses (fast_bilinear at equal sizes): the same samples as convert.
  m_scaler.reset(sws_getCachedContext(
      m_scaler.release(), frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), m_targetWidth,
      m_targetHeight, static_cast<AVPixelFormat>(m_targetFormat), SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
  if (!m_scaler) {
    VC_LOG(3, kTag, "convertInto: no scaler for format %d to %d", frame.format, m_targetFormat);
    return AVERROR(EINVAL);
  }
  const int rows = sws_scale(m_scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides);
  return rows == m_targetHeight ? 0 : AVERROR_EXTERNAL;
}
