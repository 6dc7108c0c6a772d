#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

extern "C" {
#include <libavutil/rational.h>
}

struct AVFilterContext;
struct AVFilterGraph;
struct AVFrame;
struct AVStream;
struct SwsContext;

// Turns decoded frames of one source size and pixel format into exactly the target size and pixel format:
// buffer "in" -> scale (aspect kept) -> pad (black, centred) -> format -> buffersink "out". YUV targets are
// limited-range BT.601 whatever the source's colours.
// Not thread-safe: a converter belongs to one push thread at a time.
class FrameConverter {
 public:
  // What the buffer source takes from the input stream. A copy, so that a converter can still be built
  // after the input was closed.
  struct StreamInfo {
    AVRational timeBase;
    AVRational sampleAspectRatio;
  };
  static StreamInfo streamInfo(const AVStream& stream);

  // Always gives a converter; inited() tells whether it can convert. Pixel formats are FFmpeg's numbers.
  static std::unique_ptr<FrameConverter> build(int sourceWidth, int sourceHeight, int sourceFormat,
                                               const std::optional<StreamInfo>& stream, int targetWidth,
                                               int targetHeight, int targetFormat);
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  bool inited() const { return m_inited; }
  AVFilterContext* source() const { return m_source; }
  AVFilterContext* sink() const { return m_sink; }

  // One frame through the graph: `frame` stays the caller's, `out` is unreferenced and then receives the
  // converted picture (the caller unreferences it when done). A frame whose size or pixel format differs
  // from the one the graph was built for rebuilds the graph first. Returns 0 or FFmpeg's negative code
  // (AVERROR(EINVAL) when not inited); every failure is logged.
  int convert(const AVFrame& frame, AVFrame& out);
  // Whether convertInto writes this frame's picture straight into the caller's planes: the picture scaled
  // (or only repacked) by swscale into its place in the target, with the graph's geometry, scaler and
  // colours, and for NV12, I420 and BGR24 the bars painted after it. Refused where swscale's vector loops, which
  // store whole blocks past a row's end, could write past the last row of a plane into memory nobody
  // paints after: a picture that fills the target at a width that is not whole 16-sample blocks, or bars
  // too narrow to take the overrun; and for YUYV422 between bars, which the graph makes faster.
  // Anything refused goes through the graph (convert).
  bool convertsDirectly(const AVFrame& frame) const;
  // The frame converted straight into `planes` at `strides` (the target size and format), byte for byte
  // the samples convert gives. Only for a frame that convertsDirectly. 0 or FFmpeg's negative code.
  int convertInto(const AVFrame& frame, uint8_t* const planes[4], const int strides[4]);
  // Bytes that swscale may store past a row's end that is not whole blocks (the converter's tests measure
  // it at every width); convertInto needs at least this much painted after each plane's last picture row.
  static constexpr size_t kRowOverrun = 64;
  // Whether every plane's row of `format` at `width` is whole blocks of swscale's stores, in bytes and in
  // samples, so that none is overrun.
  static bool rowsEndOnBlocks(int format, int width);
  int targetWidth() const { return m_targetWidth; }
  int targetHeight() const { return m_targetHeight; }
  int targetFormat() const { return m_targetFormat; }

  // Where the scaled picture lies in the target: the whole target, or centred between black bars.
  struct Placement {
    int x;
    int y;
    int width;
    int height;
    bool fills(int targetWidth, int targetHeight) const {
      return x == 0 && y == 0 && width == targetWidth && height == targetHeight;
    }
  };
  static Placement placement(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight);

  // The buffer source's arguments and the filter text between "in" and "out" that a build uses. The filter
  // text is empty when the target format has no name.
  static std::string sourceArguments(int sourceWidth, int sourceHeight, int sourceFormat,
                                     const std::optional<StreamInfo>& stream);
  // With `convertColours` the first scaler turns the source's matrix and range into the camera's colours,
  // limited-range BT.601.
  static std::string filterText(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight, int targetFormat,
                                bool convertColours = false);
  // True when the frame's matrix or range differs from the camera's colours for a YUV target (untagged
  // reads as BT.601 limited).
  static bool needsColourConversion(const AVFrame& frame, int targetFormat);

 private:
  struct GraphDeleter {
    void operator()(AVFilterGraph* graph) const;
  };
  struct ScalerDeleter {
    void operator()(SwsContext* scaler) const;
  };
  // What convertInto's scaler was made for; another frame or placement makes it again.
  struct ScalerKey {
    int sourceWidth;
    int sourceHeight;
    int sourceFormat;
    int sourceColorspace;
    int sourceRange;
    int width;
    int height;
    bool operator==(const ScalerKey&) const = default;
  };
  bool prepareScaler(const AVFrame& frame, const Placement& place);

  FrameConverter(int sourceWidth, int sourceHeight, int sourceFormat, const std::optional<StreamInfo>& stream,
                 int targetWidth, int targetHeight, int targetFormat);
  void configure();

  AVFilterContext* m_sink = nullptr;
  AVFilterContext* m_source = nullptr;
  std::unique_ptr<AVFilterGraph, GraphDeleter> m_graph;
  std::unique_ptr<SwsContext, ScalerDeleter> m_scaler;  // convertInto's, made at its first use
  std::optional<ScalerKey> m_scalerKey;
  bool m_inited = false;

  // What the graph is built for; a frame of another source size or format rebuilds it.
  int m_sourceWidth;
  int m_sourceHeight;
  int m_sourceFormat;
  std::optional<StreamInfo> m_stream;
  int m_targetWidth;
  int m_targetHeight;
  int m_targetFormat;
  bool m_convertColours = false;
};
