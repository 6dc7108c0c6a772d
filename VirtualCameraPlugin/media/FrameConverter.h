#pragma once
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
  // Whether convertInto writes this frame's picture straight into the caller's planes: only the pixel
  // format changes (the commonest case, a camera that takes the phone's size), with no colours to convert,
  // at a width of whole 16-pixel blocks and an even height. Anything else goes through the graph (convert).
  bool convertsDirectly(const AVFrame& frame) const;
  // The frame converted by swscale straight into `planes` at `strides` (the target size and format), with
  // the same samples convert gives; only for a frame that convertsDirectly. 0 or FFmpeg's negative code.
  int convertInto(const AVFrame& frame, uint8_t* const planes[4], const int strides[4]);
  int targetWidth() const { return m_targetWidth; }
  int targetHeight() const { return m_targetHeight; }
  int targetFormat() const { return m_targetFormat; }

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

  FrameConverter(int sourceWidth, int sourceHeight, int sourceFormat, const std::optional<StreamInfo>& stream,
                 int targetWidth, int targetHeight, int targetFormat);
  void configure();

  AVFilterContext* m_sink = nullptr;
  AVFilterContext* m_source = nullptr;
  std::unique_ptr<AVFilterGraph, GraphDeleter> m_graph;
  std::unique_ptr<SwsContext, ScalerDeleter> m_scaler;  // convertInto's, made at its first use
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
