#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "media/FrameConverter.h"
#include "support/AvFrames.h"
#include "support/TestSupport.h"

namespace {
// Three components of a pixel: Y, U, V for the YUV formats, B, G, R for BGR24.
struct Pixel {
  int c0;
  int c1;
  int c2;
};

struct Colour {
  Pixel yuv;
  Pixel bgr;
};
// Limited-range BT.601 red and blue, with the BGR they convert to; the sources are drawn in these.
constexpr Colour kRed = {{81, 90, 240}, {0, 0, 254}};
constexpr Colour kBlue = {{41, 240, 110}, {255, 0, 0}};
constexpr Colour kBlack = {{16, 128, 128}, {0, 0, 0}};

// The left half of the picture red, the right half blue, so that a crop, a shift or a stretch shows.
AvFramePtr twoColourSource(int width, int height, AVPixelFormat format) {
  AvFramePtr frame = makeAvFrame(width, height, format);
  const auto colourAt = [&](int x) { return x < width / 2 ? kRed.yuv : kBlue.yuv; };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(colourAt(x).c0);
    }
  }
  for (int y = 0; y < (height + 1) / 2; ++y) {
    for (int x = 0; x < (width + 1) / 2; ++x) {
      const Pixel colour = colourAt(2 * x);
      if (format == AV_PIX_FMT_NV12) {
        frame->data[1][y * frame->linesize[1] + 2 * x] = static_cast<uint8_t>(colour.c1);
        frame->data[1][y * frame->linesize[1] + 2 * x + 1] = static_cast<uint8_t>(colour.c2);
      } else {
        frame->data[1][y * frame->linesize[1] + x] = static_cast<uint8_t>(colour.c1);
        frame->data[2][y * frame->linesize[2] + x] = static_cast<uint8_t>(colour.c2);
      }
    }
  }
  return frame;
}

Pixel pixelAt(const AVFrame& frame, std::ptrdiff_t x, std::ptrdiff_t y) {
  const uint8_t* row = frame.data[0] + y * frame.linesize[0];
  switch (frame.format) {
    case AV_PIX_FMT_YUYV422: {
      const uint8_t* pair = row + 4 * (x / 2);
      return {row[2 * x], pair[1], pair[3]};
    }
    case AV_PIX_FMT_NV12: {
      const uint8_t* chroma = frame.data[1] + (y / 2) * frame.linesize[1] + 2 * (x / 2);
      return {row[x], chroma[0], chroma[1]};
    }
    case AV_PIX_FMT_YUV420P:
      return {row[x], frame.data[1][(y / 2) * frame.linesize[1] + x / 2],
              frame.data[2][(y / 2) * frame.linesize[2] + x / 2]};
    case AV_PIX_FMT_BGR24:
      return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    default:
      return {-1, -1, -1};
  }
}

bool near(const Pixel& a, const Pixel& b, int tolerance) {
  return std::abs(a.c0 - b.c0) <= tolerance && std::abs(a.c1 - b.c1) <= tolerance && std::abs(a.c2 - b.c2) <= tolerance;
}

struct Rect {
  int x;
  int y;
  int width;
  int height;
};

// Every pixel outside `picture` must be exactly black; inside, the left half red and the right half blue
// (a band around the seam, where scaling blends the two, is not checked). Returns "" or the first faults.
std::string checkPicture(const AVFrame& frame, const Rect& picture) {
  const bool rgb = frame.format == AV_PIX_FMT_BGR24;
  const Pixel black = rgb ? kBlack.bgr : kBlack.yuv;
  const Pixel red = rgb ? kRed.bgr : kRed.yuv;
  const Pixel blue = rgb ? kBlue.bgr : kBlue.yuv;
  const int tolerance = rgb ? 4 : 2;
  const int seam = picture.x + picture.width / 2;
  constexpr int kSeamMargin = 10;
  std::string faults;
  int count = 0;
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      const Pixel pixel = pixelAt(frame, x, y);
      const bool inside =
          x >= picture.x && x < picture.x + picture.width && y >= picture.y && y < picture.y + picture.height;
      bool good = true;
      if (!inside) {
        good = near(pixel, black, 0);
      } else if (x < seam - kSeamMargin) {
        good = near(pixel, red, tolerance);
      } else if (x >= seam + kSeamMargin) {
        good = near(pixel, blue, tolerance);
      }
      if (!good && ++count <= 3) {
        faults += "(" + std::to_string(x) + "," + std::to_string(y) + ")=" + std::to_string(pixel.c0) + "/" +
                  std::to_string(pixel.c1) + "/" + std::to_string(pixel.c2) + (inside ? " in picture; " : " in bar; ");
      }
    }
  }
  return count == 0 ? "" : std::to_string(count) + " wrong pixels, first " + faults;
}

constexpr AVPixelFormat kTargets[] = {AV_PIX_FMT_YUYV422, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR24};

struct GeometryCase {
  int sourceWidth;
  int sourceHeight;
  int targetWidth;
  int targetHeight;
  Rect picture;
};
}  // namespace

// Aspect kept, bars black and centred, sizes and offsets on the chroma grid, for each camera format.
TEST(FrameConverter, ScalesKeepingAspectAndPadsBlack) {
  const GeometryCase cases[] = {
      {1280, 720, 1920, 1080, {0, 0, 1920, 1080}},                                             // same aspect: no bars
      {1920, 1080, 1280, 720, {0, 0, 1280, 720}},  {1280, 720, 1280, 720, {0, 0, 1280, 720}},  // format conversion only
      {640, 480, 1280, 720, {160, 0, 960, 720}},                                               // 4:3 pillarboxed
      {1280, 960, 1280, 720, {160, 0, 960, 720}},  // 4:3 pillarboxed, scaled down
      {720, 1280, 1280, 720, {438, 0, 404, 720}},  // portrait; 405 wide would split a chroma pair
      {1280, 720, 640, 480, {0, 60, 640, 360}},    // letterboxed
      {1279, 717, 640, 480, {0, 60, 640, 358}},    // odd source, letterboxed
      {641, 479, 1280, 720, {158, 0, 962, 720}},   // odd source, pillarboxed
  };
  for (const GeometryCase& c : cases) {
    AvFramePtr source = twoColourSource(c.sourceWidth, c.sourceHeight, AV_PIX_FMT_YUV420P);
    ASSERT_TRUE(source);
    for (AVPixelFormat target : kTargets) {
      SCOPED_TRACE(std::to_string(c.sourceWidth) + "x" + std::to_string(c.sourceHeight) + " -> " +
                   std::to_string(c.targetWidth) + "x" + std::to_string(c.targetHeight) + " " +
                   av_get_pix_fmt_name(target));
      auto converter = FrameConverter::build(c.sourceWidth, c.sourceHeight, AV_PIX_FMT_YUV420P, std::nullopt,
                                             c.targetWidth, c.targetHeight, target);
      ASSERT_TRUE(converter->inited());
      AvFramePtr out(av_frame_alloc());
      ASSERT_EQ(converter->convert(*source, *out), 0);
      ASSERT_EQ(out->width, c.targetWidth);
      ASSERT_EQ(out->height, c.targetHeight);
      ASSERT_EQ(out->format, target);
      EXPECT_EQ(checkPicture(*out, c.picture), "");
    }
  }
}

// The filter text and source arguments for the documented cases, including the unknown aspect ratio 0/0.
TEST(FrameConverter, FilterTextAndSourceArguments) {
  struct TextCase {
    int sourceWidth, sourceHeight, targetWidth, targetHeight, format;
    const char* text;
  };
  const TextCase cases[] = {
      {1280, 720, 1920, 1080, AV_PIX_FMT_YUYV422, "scale=1920:1080,format=pix_fmts=yuyv422"},
      {640, 480, 1280, 720, AV_PIX_FMT_BGR24, "scale=960:720,pad=1280:720:160:0:black,format=pix_fmts=bgr24"},
      {720, 1280, 1280, 720, AV_PIX_FMT_YUYV422,
       "scale=404:720,format=pix_fmts=yuv422p,pad=1280:720:438:0:black,"
       "format=pix_fmts=yuyv422"},
      {1280, 960, 1280, 720, AV_PIX_FMT_NV12, "scale=960:720,pad=1280:720:160:0:black,format=pix_fmts=nv12"},
      {1080, 1920, 1920, 1080, AV_PIX_FMT_NV12, "scale=606:1080,pad=1920:1080:656:0:black,format=pix_fmts=nv12"},
      {1280, 720, 1280, 720, AV_PIX_FMT_NV12, "format=pix_fmts=nv12"},
      {1282, 722, 1280, 720, AV_PIX_FMT_NV12, "scale=1280:720,format=pix_fmts=nv12"},  // too close to pad
      {1280, 720, 640, 480, AV_PIX_FMT_NONE, ""},
  };
  // A source in other colours: the first scaler makes them the camera's (BT.601, limited range); RGB
  // takes the source's own.
  const TextCase colourCases[] = {
      {1280, 720, 1280, 720, AV_PIX_FMT_NV12, "scale=out_color_matrix=bt601:out_range=tv,format=pix_fmts=nv12"},
      {1280, 720, 640, 480, AV_PIX_FMT_NV12,
       "scale=640:360:out_color_matrix=bt601:out_range=tv,pad=640:480:0:60:black,format=pix_fmts=nv12"},
      {1280, 720, 1280, 720, AV_PIX_FMT_BGR24, "format=pix_fmts=bgr24"},
      {720, 1280, 1280, 720, AV_PIX_FMT_YUYV422,
       "scale=404:720:out_color_matrix=bt601:out_range=tv,format=pix_fmts=yuv422p,pad=1280:720:438:0:black,"
       "format=pix_fmts=yuyv422"},
  };
  for (const bool convertColours : {false, true}) {
    for (const TextCase& c :
         convertColours ? std::span<const TextCase>(colourCases) : std::span<const TextCase>(cases)) {
      EXPECT_EQ(FrameConverter::filterText(c.sourceWidth, c.sourceHeight, c.targetWidth, c.targetHeight, c.format,
                                           convertColours),
                c.text);
    }
  }
  const FrameConverter::StreamInfo rtp{{1, 90000}, {0, 0}};
  EXPECT_EQ(FrameConverter::sourceArguments(1280, 720, AV_PIX_FMT_YUV420P, rtp),
            "video_size=1280x720:pix_fmt=0:time_base=1/90000:pixel_aspect=0/1");
  EXPECT_EQ(FrameConverter::sourceArguments(640, 480, AV_PIX_FMT_NV12, std::nullopt),
            "video_size=640x480:pix_fmt=23:time_base=1/9000:pixel_aspect=0/1");
}

// A converter that cannot be built stays uninitialised, says why, and fails every frame.
TEST(FrameConverter, FailedBuildRefusesFrames) {
  struct FailCase {
    int sourceWidth, sourceHeight, sourceFormat, targetWidth, targetHeight, targetFormat;
    const char* log;
  };
  const FailCase cases[] = {
      {1280, 720, AV_PIX_FMT_YUV420P, 1280, 720, AV_PIX_FMT_NONE, "Could not avfilter_graph_config"},
      {1280, 720, AV_PIX_FMT_NONE, 1280, 720, AV_PIX_FMT_YUYV422, "Error: cannot create buffer source."},
      {0, 720, AV_PIX_FMT_YUV420P, 1280, 720, AV_PIX_FMT_YUYV422, "invalid size"},
      {1280, 720, AV_PIX_FMT_YUV420P, 0, 0, AV_PIX_FMT_BGR24, "invalid size"},
      // Padding in 4:2:0 cannot make an odd width: refused rather than delivered one pixel short.
      {640, 480, AV_PIX_FMT_YUV420P, 1279, 720, AV_PIX_FMT_YUYV422, "not the target"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.log);
    LogCapture log;
    auto converter = FrameConverter::build(c.sourceWidth, c.sourceHeight, c.sourceFormat, std::nullopt, c.targetWidth,
                                           c.targetHeight, c.targetFormat);
    ASSERT_TRUE(converter);
    EXPECT_FALSE(converter->inited());
    EXPECT_TRUE(log.contains(c.log));

    AvFramePtr source = makeAvFrame(1280, 720, AV_PIX_FMT_YUV420P);
    AvFramePtr out(av_frame_alloc());
    if (c.sourceWidth == 1280 && c.sourceFormat == AV_PIX_FMT_YUV420P) {
      EXPECT_LT(converter->convert(*source, *out), 0);
      EXPECT_TRUE(log.contains("process not inited"));
      EXPECT_EQ(out->data[0], nullptr);
    }
  }
}

// The phone may change its picture mid-stream (it rotates, or the stream restarts at another size): each
// frame still comes out at the target size, with its own aspect kept.
TEST(FrameConverter, RebuildsWhenTheSourceChanges) {
  LogCapture log;
  auto converter = FrameConverter::build(1280, 720, AV_PIX_FMT_YUV420P, std::nullopt, 1280, 720, AV_PIX_FMT_YUYV422);
  ASSERT_TRUE(converter->inited());
  struct Step {
    int width, height;
    AVPixelFormat format;
    Rect picture;
  };
  const Step steps[] = {
      {1280, 720, AV_PIX_FMT_YUV420P, {0, 0, 1280, 720}},  {640, 480, AV_PIX_FMT_YUV420P, {160, 0, 960, 720}},
      {720, 1280, AV_PIX_FMT_YUV420P, {438, 0, 404, 720}}, {1280, 720, AV_PIX_FMT_NV12, {0, 0, 1280, 720}},
      {1280, 720, AV_PIX_FMT_NV12, {0, 0, 1280, 720}},
  };
  AvFramePtr out(av_frame_alloc());
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.width) + "x" + std::to_string(step.height) + " " +
                 av_get_pix_fmt_name(step.format));
    AvFramePtr source = twoColourSource(step.width, step.height, step.format);
    ASSERT_EQ(converter->convert(*source, *out), 0);
    ASSERT_EQ(out->width, 1280);
    ASSERT_EQ(out->height, 720);
    ASSERT_EQ(out->format, AV_PIX_FMT_YUYV422);
    EXPECT_EQ(checkPicture(*out, step.picture), "");
  }
  EXPECT_TRUE(log.contains("rebuilding"));
}

// Equal size and format: the picture passes through byte for byte, and the caller's frame is untouched.
TEST(FrameConverter, EqualSizeAndFormatPassesThrough) {
  AvFramePtr source = makeAvFrame(640, 360, AV_PIX_FMT_NV12);
  for (int plane = 0; plane < 2; ++plane) {
    const int rows = plane == 0 ? 360 : 180;
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < 640; ++x) {
        source->data[plane][y * source->linesize[plane] + x] = static_cast<uint8_t>((x * 7 + y * 13 + plane) & 0xFF);
      }
    }
  }
  const std::vector<uint8_t> before(source->data[0], source->data[0] + std::ptrdiff_t{360} * source->linesize[0]);
  auto converter = FrameConverter::build(640, 360, AV_PIX_FMT_NV12, std::nullopt, 640, 360, AV_PIX_FMT_NV12);
  ASSERT_TRUE(converter->inited());
  AvFramePtr out(av_frame_alloc());
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(converter->convert(*source, *out), 0);
    ASSERT_EQ(out->format, AV_PIX_FMT_NV12);
    for (int plane = 0; plane < 2; ++plane) {
      const int rows = plane == 0 ? 360 : 180;
      for (std::ptrdiff_t y = 0; y < rows; ++y) {
        ASSERT_EQ(std::memcmp(out->data[plane] + y * out->linesize[plane],
                              source->data[plane] + y * source->linesize[plane], 640),
                  0)
            << "plane " << plane << " row " << y;
      }
    }
  }
  EXPECT_EQ(std::memcmp(before.data(), source->data[0], before.size()), 0);
}

// Equal size, another format: 4:2:0 becomes packed 4:2:2 by repacking alone, every sample taken as it is
// and each chroma row serving both of its luma rows; no filter blurs chroma across rows.
TEST(FrameConverter, EqualSizeFormatChangeRepacksSamples) {
  constexpr int kWidth = 64;
  constexpr int kHeight = 32;
  AvFramePtr source = makeAvFrame(kWidth, kHeight, AV_PIX_FMT_YUV420P);
  ASSERT_TRUE(source);
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? kHeight : kHeight / 2;
    const int columns = plane == 0 ? kWidth : kWidth / 2;
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < columns; ++x) {
        // Within the limited range, different from row to row and column to column.
        source->data[plane][y * source->linesize[plane] + x] =
            static_cast<uint8_t>(16 + (x * 29 + y * 53 + plane * 7) % 200);
      }
    }
  }
  auto converter =
      FrameConverter::build(kWidth, kHeight, AV_PIX_FMT_YUV420P, std::nullopt, kWidth, kHeight, AV_PIX_FMT_YUYV422);
  ASSERT_TRUE(converter->inited());
  AvFramePtr out(av_frame_alloc());
  ASSERT_EQ(converter->convert(*source, *out), 0);
  ASSERT_EQ(out->format, AV_PIX_FMT_YUYV422);
  for (std::ptrdiff_t y = 0; y < kHeight; ++y) {
    for (std::ptrdiff_t x = 0; x < kWidth; x += 2) {
      const uint8_t* got = out->data[0] + y * out->linesize[0] + x * 2;
      const uint8_t expected[4] = {
          source->data[0][y * source->linesize[0] + x], source->data[1][(y / 2) * source->linesize[1] + x / 2],
          source->data[0][y * source->linesize[0] + x + 1], source->data[2][(y / 2) * source->linesize[2] + x / 2]};
      ASSERT_EQ(std::memcmp(got, expected, 4), 0) << "at " << x << "," << y;
    }
  }
}

// Whatever the source's matrix and range, every YUV picture comes out as limited-range BT.601 at every
// size, and BGR shows the source's true colours: one colour written in four encodings.
TEST(FrameConverter, WritesTheCameraColoursWhateverTheSourceTags) {
  struct SourceCase {
    const char* name;
    AVColorSpace colorspace;
    AVColorRange range;
    Pixel yuv;  // the same orange-red (R 230, G 60, B 30) in that encoding
  };
  const Pixel bt601Limited = {108, 90, 205};
  const Pixel bt709Limited = {97, 98, 204};
  const SourceCase sources[] = {
      {"untagged", AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, bt601Limited},
      {"BT.601 limited", AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, bt601Limited},
      {"BT.709 limited", AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, bt709Limited},
      {"BT.601 full", AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG, {107, 84, 215}},
  };
  const Pixel bgr = {30, 60, 230};
  struct Geometry {
    int sourceWidth, sourceHeight, targetWidth, targetHeight;
  };
  // Equal sizes (format change only), scaled, and scaled with bars; HD and SD targets alike.
  const Geometry geometries[] = {
      {1280, 720, 1280, 720}, {640, 360, 1280, 720}, {1280, 720, 640, 480}, {640, 360, 640, 360}};
  for (const SourceCase& source : sources) {
    for (const Geometry& g : geometries) {
      AvFramePtr frame = makeAvFrame(g.sourceWidth, g.sourceHeight, AV_PIX_FMT_YUV420P);
      ASSERT_TRUE(frame);
      frame->colorspace = source.colorspace;
      frame->color_range = source.range;
      for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? g.sourceHeight : g.sourceHeight / 2;
        const int value = plane == 0 ? source.yuv.c0 : (plane == 1 ? source.yuv.c1 : source.yuv.c2);
        for (int y = 0; y < rows; ++y) {
          std::memset(frame->data[plane] + std::ptrdiff_t{y} * frame->linesize[plane], value,
                      static_cast<size_t>(frame->linesize[plane]));
        }
      }
      for (AVPixelFormat target : kTargets) {
        SCOPED_TRACE(std::string(source.name) + " " + std::to_string(g.sourceWidth) + "x" +
                     std::to_string(g.sourceHeight) + " -> " + std::to_string(g.targetWidth) + "x" +
                     std::to_string(g.targetHeight) + " " + av_get_pix_fmt_name(target));
        auto converter = FrameConverter::build(g.sourceWidth, g.sourceHeight, AV_PIX_FMT_YUV420P, std::nullopt,
                                               g.targetWidth, g.targetHeight, target);
        ASSERT_TRUE(converter->inited());
        AvFramePtr out(av_frame_alloc());
        // Twice: the first frame may rebuild the graph for its colours, the second must find it built.
        for (int round = 0; round < 2; ++round) {
          ASSERT_EQ(converter->convert(*frame, *out), 0);
          const Pixel got = pixelAt(*out, g.targetWidth / 2, g.targetHeight / 2);
          const Pixel& wanted = target == AV_PIX_FMT_BGR24 ? bgr : bt601Limited;
          EXPECT_TRUE(near(got, wanted, target == AV_PIX_FMT_BGR24 ? 4 : 2))
              << got.c0 << "/" << got.c1 << "/" << got.c2 << " instead of " << wanted.c0 << "/" << wanted.c1 << "/"
              << wanted.c2;
        }
      }
    }
  }
}

namespace {

// A camera buffer in a fixture that shows any write outside it: the planes one after the other at their
// tight row size from the start of a page, as the camera lays them out; canary bytes from the last plane's
// end to the end of its page, and an inaccessible page after that.
class GuardedPicture {
 public:
  GuardedPicture(AVPixelFormat format, int width, int height) {
    const long page = sysconf(_SC_PAGESIZE);
    m_page = static_cast<size_t>(page);
    int rowBytes[4] = {};
    av_image_fill_linesizes(rowBytes, format, width);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    m_planeCount = av_pix_fmt_count_planes(format);
    for (int plane = 0; plane < m_planeCount; ++plane) {
      m_strides[plane] = rowBytes[plane];
      m_rows[plane] = plane == 0 ? height : AV_CEIL_RSHIFT(height, descriptor->log2_chroma_h);
      m_offsets[plane] = m_size;
      m_size += static_cast<size_t>(rowBytes[plane]) * static_cast<size_t>(m_rows[plane]);
    }
    m_mapped = (m_size + m_page - 1) / m_page * m_page + m_page;
    void* memory = mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
      return;
    }
    m_memory = static_cast<uint8_t*>(memory);
    std::memset(m_memory, kCanary, m_mapped - m_page);
    mprotect(m_memory + m_mapped - m_page, m_page, PROT_NONE);
    for (int plane = 0; plane < m_planeCount; ++plane) {
      m_planes[plane] = m_memory + m_offsets[plane];
    }
  }
  ~GuardedPicture() {
    if (m_memory != nullptr) {
      munmap(m_memory, m_mapped);
    }
  }
  GuardedPicture(const GuardedPicture&) = delete;
  GuardedPicture& operator=(const GuardedPicture&) = delete;

  bool ready() const { return m_memory != nullptr; }
  uint8_t* const* planes() const { return m_planes; }
  const int* strides() const { return m_strides; }
  // The picture as a frame that views the buffer.
  AVFrame view(AVPixelFormat format, int width, int height) const {
    AVFrame frame{};
    frame.format = format;
    frame.width = width;
    frame.height = height;
    for (int plane = 0; plane < m_planeCount; ++plane) {
      frame.data[plane] = m_planes[plane];
      frame.linesize[plane] = m_strides[plane];
    }
    return frame;
  }
  // Whether everything after the last plane is still the canary.
  bool tailUntouched() const {
    return std::all_of(m_memory + m_size, m_memory + m_mapped - m_page, [](uint8_t b) { return b == kCanary; });
  }

  static constexpr uint8_t kCanary = 0xEE;

 private:
  size_t m_page = 0;
  size_t m_size = 0;
  size_t m_mapped = 0;
  uint8_t* m_memory = nullptr;
  int m_planeCount = 0;
  uint8_t* m_planes[4] = {};
  int m_strides[4] = {};
  int m_rows[4] = {};
  size_t m_offsets[4] = {};
};

// A source whose every sample differs from its neighbours, so that a shifted or misplaced row shows.
AvFramePtr patternSource(int width, int height, AVPixelFormat format) {
  AvFramePtr source = makeAvFrame(width, height, format);
  if (!source) {
    return nullptr;
  }
  for (int plane = 0; plane < av_pix_fmt_count_planes(format); ++plane) {
    const int rows = plane == 0 ? height : (height + 1) / 2;
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < source->linesize[plane]; ++x) {
        source->data[plane][y * source->linesize[plane] + x] =
            static_cast<uint8_t>(16 + (x * 29 + y * 53 + plane * 7) % 200);
      }
    }
  }
  return source;
}

// The largest difference between two pictures' samples, and where it is.
struct Difference {
  int largest = 0;
  std::string where;
};
Difference compare(const AVFrame& expected, const AVFrame& actual) {
  Difference difference;
  int rowBytes[4] = {};
  av_image_fill_linesizes(rowBytes, static_cast<AVPixelFormat>(expected.format), expected.width);
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(expected.format));
  for (int plane = 0; plane < av_pix_fmt_count_planes(static_cast<AVPixelFormat>(expected.format)); ++plane) {
    const int rows = plane == 0 ? expected.height : AV_CEIL_RSHIFT(expected.height, descriptor->log2_chroma_h);
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < rowBytes[plane]; ++x) {
        const int a = expected.data[plane][y * expected.linesize[plane] + x];
        const int b = actual.data[plane][y * actual.linesize[plane] + x];
        if (std::abs(a - b) > difference.largest) {
          difference.largest = std::abs(a - b);
          difference.where = "plane " + std::to_string(plane) + " row " + std::to_string(y) + " byte " +
                             std::to_string(x) + ": " + std::to_string(a) + " vs " + std::to_string(b);
        }
      }
    }
  }
  return difference;
}

struct DirectCase {
  const char* name;
  int sourceWidth;
  int sourceHeight;
  int targetWidth;
  int targetHeight;
  AVColorSpace colorspace;
  AVColorRange range;
};

}  // namespace

// convertInto writes the picture straight into the caller's planes (the camera's buffer, tight rows, the
// last plane ending just before a guard) with the samples convert gives, byte for byte, bars included,
// and writes nothing past the buffer. Between bars YUYV422 keeps the graph.
TEST(FrameConverter, ConvertsStraightIntoGivenPlanesLikeTheGraph) {
  constexpr DirectCase kCases[] = {
      {"same size", 64, 34, 64, 34, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED},
      {"same size, five 32-pixel blocks", 160, 34, 160, 34, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED},
      {"same size, BT.709", 96, 34, 96, 34, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG},
      {"same size, full range", 64, 34, 64, 34, AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG},
      {"stretched up", 160, 90, 320, 180, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED},
      {"stretched down, BT.709", 320, 180, 160, 90, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG},
      {"pillarboxed 4:3", 512, 384, 1024, 576, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED},
      {"pillarboxed portrait, ragged picture width", 360, 640, 640, 360, AVCOL_SPC_UNSPECIFIED,
       AVCOL_RANGE_UNSPECIFIED},
      {"pillarboxed portrait, BT.709 full range", 540, 960, 960, 540, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG},
      {"letterboxed", 256, 96, 128, 72, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED},
      {"letterboxed, ragged width", 276, 80, 138, 72, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED},
      {"letterboxed, BT.709", 320, 120, 160, 90, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG},
  };
  for (const DirectCase& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const AVPixelFormat sourceFormat : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12}) {
      SCOPED_TRACE(av_get_pix_fmt_name(sourceFormat));
      AvFramePtr source = patternSource(c.sourceWidth, c.sourceHeight, sourceFormat);
      ASSERT_TRUE(source);
      source->colorspace = c.colorspace;
      source->color_range = c.range;
      for (const AVPixelFormat target : kTargets) {
        SCOPED_TRACE(av_get_pix_fmt_name(target));
        auto converter = FrameConverter::build(c.sourceWidth, c.sourceHeight, sourceFormat, std::nullopt, c.targetWidth,
                                               c.targetHeight, target);
        ASSERT_TRUE(converter->inited());
        const FrameConverter::Placement place =
            FrameConverter::placement(c.sourceWidth, c.sourceHeight, c.targetWidth, c.targetHeight);
        if (!place.fills(c.targetWidth, c.targetHeight) && target == AV_PIX_FMT_YUYV422) {
          EXPECT_FALSE(converter->convertsDirectly(*source));
          continue;
        }
        ASSERT_TRUE(converter->convertsDirectly(*source));
        AvFramePtr expected(av_frame_alloc());
        ASSERT_EQ(converter->convert(*source, *expected), 0);

        GuardedPicture lent(target, c.targetWidth, c.targetHeight);
        ASSERT_TRUE(lent.ready());
        ASSERT_EQ(converter->convertInto(*source, lent.planes(), lent.strides()), 0);
        EXPECT_TRUE(lent.tailUntouched()) << "written past the buffer";
        const Difference difference = compare(*expected, lent.view(target, c.targetWidth, c.targetHeight));
        EXPECT_EQ(difference.largest, 0) << difference.where;
        // A second picture from the same converter (its scaler kept) is the same.
        ASSERT_EQ(converter->convertInto(*source, lent.planes(), lent.strides()), 0);
        EXPECT_EQ(compare(*expected, lent.view(target, c.targetWidth, c.targetHeight)).largest, 0);
      }
    }
  }
}

// What convertInto refuses, and so leaves to the graph: a picture that fills the target at a width that
// is not whole 16-sample blocks (swscale overran a 66-pixel row here), bars too narrow to take an overrun
// at the end of the last row, a picture padded but not scaled into another format (swscale's unscaled
// converters), and odd sizes. (YUYV422 between bars is refused in the table above.)
TEST(FrameConverter, LeavesToTheGraphWhatCouldBeWrittenPastTheBuffer) {
  struct Refused {
    const char* name;
    int sourceWidth;
    int sourceHeight;
    int targetWidth;
    int targetHeight;
    AVPixelFormat target;
  };
  constexpr Refused kRefused[] = {
      {"same size, ragged width", 66, 34, 66, 34, AV_PIX_FMT_YUYV422},
      {"stretched to a ragged width", 100, 56, 200, 112, AV_PIX_FMT_YUV420P},
      {"bars of 2 pixels", 60, 34, 64, 34, AV_PIX_FMT_BGR24},
      {"chroma bars of 8 bytes", 64, 48, 128, 72, AV_PIX_FMT_YUV420P},
      {"padded without scaling, repacked", 128, 48, 128, 72, AV_PIX_FMT_BGR24},
      {"odd target height", 64, 34, 64, 35, AV_PIX_FMT_BGR24},
      {"odd source width", 63, 34, 128, 72, AV_PIX_FMT_BGR24},
  };
  for (const Refused& r : kRefused) {
    SCOPED_TRACE(r.name);
    AvFramePtr source = patternSource(r.sourceWidth, r.sourceHeight, AV_PIX_FMT_YUV420P);
    ASSERT_TRUE(source);
    auto converter = FrameConverter::build(r.sourceWidth, r.sourceHeight, AV_PIX_FMT_YUV420P, std::nullopt,
                                           r.targetWidth, r.targetHeight, r.target);
    EXPECT_FALSE(converter->convertsDirectly(*source));
    uint8_t* none[4] = {};
    const int noStrides[4] = {};
    EXPECT_LT(converter->convertInto(*source, none, noStrides), 0);
  }
}

// The bounds convertsDirectly relies on: swscale's writers, for every target format and every even width
// up to a few blocks, from both decoder formats, overrun a row's end by less than the bars it requires, and
// not at all where rowsEndOnBlocks says a row is whole blocks. Only repacked, rows start on 32 bytes (a
// picture that fills the camera's buffer); scaled, also at the even offsets a picture between bars has.
TEST(FrameConverter, SwscaleOverrunsARowByLessThanTheBound) {
  constexpr int kHeight = 4;
  constexpr int kSlack = 256;
  size_t largest = 0;
  for (const AVPixelFormat sourceFormat : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12}) {
    for (const AVPixelFormat target : kTargets) {
      SCOPED_TRACE(std::string(av_get_pix_fmt_name(sourceFormat)) + " -> " + av_get_pix_fmt_name(target));
      for (int width = 2; width <= 200; width += 2) {
        for (const int sourceWidth : {width, width * 2 + 6}) {
          const bool scaled = sourceWidth != width;
          if (!scaled && sourceFormat == target) {
            continue;  // the graph passes it through; convertInto copies it as it is
          }
          AvFramePtr source = patternSource(sourceWidth, kHeight, sourceFormat);
          ASSERT_TRUE(source);
          for (const int offset : {0, 2, 6, 12}) {
            if (!scaled && offset != 0) {
              continue;
            }
            SwsContext* scaler = sws_getContext(sourceWidth, kHeight, sourceFormat, width, kHeight, target,
                                                scaled ? SWS_BICUBIC : SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
            ASSERT_NE(scaler, nullptr);
            int rowBytes[4] = {};
            av_image_fill_linesizes(rowBytes, target, width);
            std::vector<uint8_t> storage[4];
            uint8_t* planes[4] = {};
            int strides[4] = {};
            for (int plane = 0; plane < av_pix_fmt_count_planes(target); ++plane) {
              strides[plane] = (rowBytes[plane] + kSlack + 31) / 32 * 32;
              storage[plane].assign(static_cast<size_t>(strides[plane]) * kHeight + 64, GuardedPicture::kCanary);
              planes[plane] =
                  storage[plane].data() + (32 - reinterpret_cast<uintptr_t>(storage[plane].data()) % 32) % 32 + offset;
            }
            ASSERT_EQ(sws_scale(scaler, source->data, source->linesize, 0, kHeight, planes, strides), kHeight);
            sws_freeContext(scaler);
            size_t overrun = 0;
            for (int plane = 0; plane < av_pix_fmt_count_planes(target); ++plane) {
              for (int y = 0; y < kHeight / 2; ++y) {
                const uint8_t* row = planes[plane] + static_cast<ptrdiff_t>(y) * strides[plane];
                for (int at = strides[plane] - 1 - offset; at >= rowBytes[plane]; --at) {
                  if (row[at] != GuardedPicture::kCanary) {
                    overrun = std::max(overrun, static_cast<size_t>(at + 1 - rowBytes[plane]));
                    break;
                  }
                }
              }
            }
            largest = std::max(largest, overrun);
            if (!scaled && FrameConverter::rowsEndOnBlocks(target, width)) {
              EXPECT_EQ(overrun, 0U) << "width " << width;
            }
          }
        }
      }
    }
  }
  EXPECT_LT(largest, FrameConverter::kRowOverrun);
  std::printf("largest overrun past a row: %zu bytes\n", largest);
}
