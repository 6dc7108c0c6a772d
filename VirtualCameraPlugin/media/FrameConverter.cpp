#include "media/FrameConverter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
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
  const Placement place = placement(sourceWidth, sourceHeight, targetWidth, targetHeight);
  if (place.fills(targetWidth, targetHeight)) {
    // A difference of a few pixels is stretched away rather than padded.
    std::snprintf(text, sizeof(text), "scale=%d:%d%s,format=pix_fmts=%s", targetWidth, targetHeight,
                  scaleOptions.c_str(), formatName);
  } else {
    const char* padFormat = padFormatFor(static_cast<AVPixelFormat>(targetFormat));
    char padStage[64] = {};
    if (padFormat != nullptr) {
      std::snprintf(padStage, sizeof(padStage), "format=pix_fmts=%s,", padFormat);
    }
    std::snprintf(text, sizeof(text), "scale=%d:%d%s,%spad=%d:%d:%d:%d:black,format=pix_fmts=%s", place.width,
                  place.height, scaleOptions.c_str(), padStage, targetWidth, targetHeight, place.x, place.y,
                  formatName);
  }
  return text;
}

FrameConverter::Placement FrameConverter::placement(int sourceWidth, int sourceHeight, int targetWidth,
                                                    int targetHeight) {
  const Placement whole{0, 0, targetWidth, targetHeight};
  if ((sourceWidth == targetWidth && sourceHeight == targetHeight) || sourceWidth < 1 || sourceHeight < 1) {
    return whole;
  }
  const float widthRatio = static_cast<float>(targetWidth) / static_cast<float>(sourceWidth);
  const float heightRatio = static_cast<float>(targetHeight) / static_cast<float>(sourceHeight);
  Placement place = whole;
  if (widthRatio > heightRatio) {
    place.width = evenSize(static_cast<int>(static_cast<float>(sourceWidth) * heightRatio));
    place.x = evenOffset((targetWidth - place.width) / 2);
  } else {
    place.height = evenSize(static_cast<int>(static_cast<float>(sourceHeight) * widthRatio));
    place.y = evenOffset((targetHeight - place.height) / 2);
  }
  // A difference of a few pixels is stretched away rather than padded.
  return place.x == 0 && place.y == 0 ? whole : place;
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

namespace {

// swscale's vector loops store whole blocks: a row of whole 16-sample blocks ends where its stores end.
constexpr int kRowBlock = 16;

// The formats whose bars convertInto paints, in black as the pad filter draws it: four bytes repeated
// along a row. Those are the formats the graph scales into and pads as they are; for YUYV422 it scales
// into planar 4:2:2, pads and then repacks, and swscale writing it straight into the buffer took about 1.3
// times as long here, packed or scaled into planar 4:2:2 and repacked.
bool blackPattern(AVPixelFormat format, int plane, uint8_t pattern[4]) {
  const auto fill = [&](uint8_t value) {
    std::memset(pattern, value, 4);
    return true;
  };
  switch (format) {
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_YUV420P:
      return plane < av_pix_fmt_count_planes(format) && fill(plane == 0 ? 16 : 128);
    case AV_PIX_FMT_BGR24:
      return plane == 0 && fill(0);
    default:
      return false;
  }
}

// The bytes of `width` pixels in each plane of `format` (0 for no pixels).
void planeBytes(AVPixelFormat format, int width, int bytes[4]) {
  for (int plane = 0; plane < 4; ++plane) {
    bytes[plane] = 0;
  }
  if (width > 0) {
    av_image_fill_linesizes(bytes, format, width);
  }
}

int planeRows(const AVPixFmtDescriptor& descriptor, int plane, int rows) {
  return plane == 0 ? rows : AV_CEIL_RSHIFT(rows, descriptor.log2_chroma_h);
}

void fillPattern(uint8_t* row, size_t bytes, const uint8_t pattern[4]) {
  for (size_t at = 0; at < bytes; ++at) {
    row[at] = pattern[at % 4];
  }
}

// The bars around `place` in black, every byte of the target's rows outside the picture: what swscale
// overran at a row's end is painted over here.
void paintBars(AVPixelFormat format, uint8_t* const planes[4], const int strides[4], int targetWidth, int targetHeight,
               const FrameConverter::Placement& place) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  int rowBytes[4];
  int leftBytes[4];
  int pictureBytes[4];
  planeBytes(format, targetWidth, rowBytes);
  planeBytes(format, place.x, leftBytes);
  planeBytes(format, place.width, pictureBytes);
  for (int plane = 0; plane < av_pix_fmt_count_planes(format); ++plane) {
    uint8_t pattern[4];
    blackPattern(format, plane, pattern);
    const int top = planeRows(*descriptor, plane, place.y);
    const int bottom = planeRows(*descriptor, plane, place.y + place.height);
    const int rows = planeRows(*descriptor, plane, targetHeight);
    const size_t rightFrom = static_cast<size_t>(leftBytes[plane]) + static_cast<size_t>(pictureBytes[plane]);
    for (int y = 0; y < rows; ++y) {
      uint8_t* row = planes[plane] + static_cast<ptrdiff_t>(y) * strides[plane];
      if (y < top || y >= bottom) {
        fillPattern(row, static_cast<size_t>(rowBytes[plane]), pattern);
        continue;
      }
      fillPattern(row, static_cast<size_t>(leftBytes[plane]), pattern);
      fillPattern(row + rightFrom, static_cast<size_t>(rowBytes[plane]) - rightFrom, pattern);
    }
  }
}

// What the graph's scale filter hands swscale for its input's colours (its default "auto" input matrix):
// the frame's own matrix where swscale has one, else BT.601.
const int* sourceCoefficients(int colorspace) {
  if (colorspace < 1 || colorspace > 10 || colorspace == AVCOL_SPC_YCGCO) {
    colorspace = AVCOL_SPC_BT470BG;
  }
  return sws_getCoefficients(colorspace);
}

}  // namespace

bool FrameConverter::rowsEndOnBlocks(int format, int width) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  if (descriptor == nullptr || width < 1) {
    return false;
  }
  int rowBytes[4];
  planeBytes(static_cast<AVPixelFormat>(format), width, rowBytes);
  for (int plane = 0; plane < av_pix_fmt_count_planes(static_cast<AVPixelFormat>(format)); ++plane) {
    // Both the bytes and the samples of a row: a 4:2:0 chroma row of half-blocks was overrun.
    const int samples = plane == 0 ? width : AV_CEIL_RSHIFT(width, descriptor->log2_chroma_w);
    if (rowBytes[plane] % kRowBlock != 0 || samples % kRowBlock != 0) {
      return false;
    }
  }
  return true;
}

bool FrameConverter::convertsDirectly(const AVFrame& frame) const {
  const auto format = static_cast<AVPixelFormat>(m_targetFormat);
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  if (frame.width < 2 || frame.height < 2 || frame.width % 2 != 0 || frame.height % 2 != 0 || frame.format < 0 ||
      descriptor == nullptr || m_targetWidth % 2 != 0 || m_targetHeight % 2 != 0) {
    return false;
  }
  const Placement place = placement(frame.width, frame.height, m_targetWidth, m_targetHeight);
  if (place.fills(m_targetWidth, m_targetHeight)) {
    // Every plane's last row is the end of that plane: nothing after it is painted.
    return rowsEndOnBlocks(m_targetFormat, m_targetWidth);
  }
  uint8_t pattern[4];
  if (!blackPattern(format, 0, pattern)) {
    return false;
  }
  // A picture padded without scaling would take swscale's unscaled converters, some of which store
  // aligned whole blocks (NV12 to I420 faulted on a row that did not start on 16 bytes); only a plain copy
  // of the same format is taken for it.
  if (frame.width == place.width && frame.height == place.height &&
      (frame.format != m_targetFormat || needsColourConversion(frame, m_targetFormat))) {
    return false;
  }
  // After the last picture row of each plane come the bars painted later: the right bar of that row and
  // the rows below the picture. An overrun must end inside them.
  int rowBytes[4];
  int pictureEnd[4];
  planeBytes(format, m_targetWidth, rowBytes);
  planeBytes(format, place.x + place.width, pictureEnd);
  for (int plane = 0; plane < av_pix_fmt_count_planes(format); ++plane) {
    const int rowsBelow =
        planeRows(*descriptor, plane, m_targetHeight) - planeRows(*descriptor, plane, place.y + place.height);
    const size_t painted = static_cast<size_t>(rowBytes[plane] - pictureEnd[plane]) +
                           static_cast<size_t>(rowsBelow) * static_cast<size_t>(rowBytes[plane]);
    if (painted < kRowOverrun) {
      return false;
    }
  }
  return true;
}

bool FrameConverter::prepareScaler(const AVFrame& frame, const Placement& place) {
  const ScalerKey key{frame.width,       frame.height, frame.format, frame.colorspace,
                      frame.color_range, place.width,  place.height};
  if (m_scaler && m_scalerKey == key) {
    return true;
  }
  m_scalerKey.reset();
  m_scaler.reset(sws_alloc_context());
  SwsContext* scaler = m_scaler.get();
  if (scaler == nullptr) {
    return false;
  }
  // Made as the graph's scale filter makes its scaler, so that both give the same samples: the graph's
  // flags (fast_bilinear where only the format changes, swscale's bicubic default otherwise), one thread,
  // the frame's range, and the MPEG-2 chroma siting that the filter gives 4:2:0 planes.
  const bool sameSize = frame.width == m_targetWidth && frame.height == m_targetHeight;
  av_opt_set_int(scaler, "srcw", frame.width, 0);
  av_opt_set_int(scaler, "srch", frame.height, 0);
  av_opt_set_int(scaler, "src_format", frame.format, 0);
  av_opt_set_int(scaler, "dstw", place.width, 0);
  av_opt_set_int(scaler, "dsth", place.height, 0);
  av_opt_set_int(scaler, "dst_format", m_targetFormat, 0);
  av_opt_set_int(scaler, "sws_flags", sameSize ? SWS_FAST_BILINEAR : 0, 0);
  av_opt_set_int(scaler, "threads", kGraphThreads, 0);
  if (frame.color_range != AVCOL_RANGE_UNSPECIFIED) {
    av_opt_set_int(scaler, "src_range", frame.color_range == AVCOL_RANGE_JPEG, 0);
  }
  constexpr int kMpeg2ChromaRow = 128;
  if (frame.format == AV_PIX_FMT_YUV420P) {
    av_opt_set_int(scaler, "src_v_chr_pos", kMpeg2ChromaRow, 0);
  }
  if (m_targetFormat == AV_PIX_FMT_YUV420P) {
    av_opt_set_int(scaler, "dst_v_chr_pos", kMpeg2ChromaRow, 0);
  }
  if (sws_init_context(scaler, nullptr, nullptr) < 0) {
    m_scaler.reset();
    return false;
  }
  int* inverse = nullptr;
  int* table = nullptr;
  int sourceFull = 0;
  int targetFull = 0;
  int brightness = 0;
  int contrast = 0;
  int saturation = 0;
  sws_getColorspaceDetails(scaler, &inverse, &sourceFull, &table, &targetFull, &brightness, &contrast, &saturation);
  const int* sourceTable = sourceCoefficients(frame.colorspace);
  const bool convertColours = needsColourConversion(frame, m_targetFormat);
  const int* targetTable = convertColours ? sws_getCoefficients(SWS_CS_ITU601) : sourceTable;
  if (frame.color_range != AVCOL_RANGE_UNSPECIFIED) {
    sourceFull = frame.color_range == AVCOL_RANGE_JPEG;
  }
  if (convertColours) {
    targetFull = 0;
  }
  sws_setColorspaceDetails(scaler, sourceTable, sourceFull, targetTable, targetFull, brightness, contrast, saturation);
  m_scalerKey = key;
  return true;
}

int FrameConverter::convertInto(const AVFrame& frame, uint8_t* const planes[4], const int strides[4]) {
  if (!convertsDirectly(frame)) {
    VC_LOG(3, kTag, "convertInto: %d x %d format %d cannot be written straight into %d x %d format %d", frame.width,
           frame.height, frame.format, m_targetWidth, m_targetHeight, m_targetFormat);
    return AVERROR(EINVAL);
  }
  const Placement place = placement(frame.width, frame.height, m_targetWidth, m_targetHeight);
  const auto format = static_cast<AVPixelFormat>(m_targetFormat);
  // What the graph only pads (or passes through) is copied as it is: swscale's own copy of NV12 skipped
  // the chroma plane here.
  const bool copies = frame.format == m_targetFormat && frame.width == place.width && frame.height == place.height &&
                      !needsColourConversion(frame, m_targetFormat);
  if (!copies && !prepareScaler(frame, place)) {
    VC_LOG(3, kTag, "convertInto: no scaler for format %d to %d", frame.format, m_targetFormat);
    return AVERROR(EINVAL);
  }
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  int leftBytes[4];
  planeBytes(format, place.x, leftBytes);
  // The unscaled converters may store aligned blocks: rows that start off 16 bytes are left to the graph
  // (the camera's rows at widths of whole blocks never do).
  const bool unscaled = frame.width == place.width && frame.height == place.height;
  constexpr uintptr_t kRowAlignment = 16;
  uint8_t* picture[4] = {};
  for (int plane = 0; plane < av_pix_fmt_count_planes(format); ++plane) {
    if (planes[plane] == nullptr || (unscaled && !copies &&
                                     (reinterpret_cast<uintptr_t>(planes[plane]) % kRowAlignment != 0 ||
                                      static_cast<uintptr_t>(strides[plane]) % kRowAlignment != 0))) {
      return AVERROR(EINVAL);
    }
    picture[plane] = planes[plane] + static_cast<ptrdiff_t>(planeRows(*descriptor, plane, place.y)) * strides[plane] +
                     leftBytes[plane];
  }
  if (copies) {
    const uint8_t* from[4] = {frame.data[0], frame.data[1], frame.data[2], frame.data[3]};
    int toStrides[4] = {strides[0], strides[1], strides[2], strides[3]};
    av_image_copy(picture, toStrides, from, frame.linesize, format, place.width, place.height);
  } else if (sws_scale(m_scaler.get(), frame.data, frame.linesize, 0, frame.height, picture, strides) != place.height) {
    return AVERROR_EXTERNAL;
  }
  if (!place.fills(m_targetWidth, m_targetHeight)) {
    paintBars(format, planes, strides, m_targetWidth, m_targetHeight, place);
  }
  return 0;
}
