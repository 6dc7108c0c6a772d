#include <gtest/gtest.h>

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

// Where only the pixel format changes, convertInto writes the picture straight into the caller's planes
// (the camera's buffer, rows at its strides) with exactly the samples convert gives, and touches nothing
// beyond each row, at widths of 16-pixel blocks (some odd, a real camera size). Scaling, padding,
// converting colours or a ragged width is left to the graph.
TEST(FrameConverter, ConvertsStraightIntoGivenPlanesLikeTheGraph) {
  for (const int kWidth : {64, 80, 848}) {
    SCOPED_TRACE(kWidth);
    constexpr int kHeight = 34;
    AvFramePtr source = makeAvFrame(kWidth, kHeight, AV_PIX_FMT_YUV420P);
    ASSERT_TRUE(source);
    for (int plane = 0; plane < 3; ++plane) {
      const int rows = plane == 0 ? kHeight : kHeight / 2;
      for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < source->linesize[plane]; ++x) {
          source->data[plane][y * source->linesize[plane] + x] =
              static_cast<uint8_t>(16 + (x * 29 + y * 53 + plane * 7) % 200);
        }
      }
    }
    for (const AVPixelFormat target : {AV_PIX_FMT_YUYV422, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR24}) {
      SCOPED_TRACE(av_get_pix_fmt_name(target));
      auto converter =
          FrameConverter::build(kWidth, kHeight, AV_PIX_FMT_YUV420P, std::nullopt, kWidth, kHeight, target);
      ASSERT_TRUE(converter->inited());
      ASSERT_TRUE(converter->convertsDirectly(*source));
      AvFramePtr expected(av_frame_alloc());
      ASSERT_EQ(converter->convert(*source, *expected), 0);

      int rowBytes[4] = {};
      ASSERT_GE(av_image_fill_linesizes(rowBytes, target, kWidth), 0);
      const int planeCount = av_pix_fmt_count_planes(target);
      std::vector<uint8_t> storage[4];
      uint8_t* planes[4] = {};
      int strides[4] = {};
      for (int plane = 0; plane < planeCount; ++plane) {
        strides[plane] = rowBytes[plane] + 40;
        storage[plane].assign(static_cast<size_t>(strides[plane]) * kHeight, 0xEE);
        planes[plane] = storage[plane].data();
      }
      ASSERT_EQ(converter->convertInto(*source, planes, strides), 0);
      for (int plane = 0; plane < planeCount; ++plane) {
        const int rows = plane > 0 ? kHeight / 2 : kHeight;
        for (int y = 0; y < kHeight; ++y) {
          const uint8_t* row = planes[plane] + static_cast<std::ptrdiff_t>(y) * strides[plane];
          if (y < rows) {
            ASSERT_EQ(
                std::memcmp(row, expected->data[plane] + static_cast<std::ptrdiff_t>(y) * expected->linesize[plane],
                            static_cast<size_t>(rowBytes[plane])),
                0)
                << "plane " << plane << " row " << y;
          }
          const int from = y < rows ? rowBytes[plane] : 0;
          ASSERT_TRUE(std::all_of(row + from, row + strides[plane], [](uint8_t b) { return b == 0xEE; }))
              << "written outside plane " << plane << " row " << y;
        }
      }
    }
  }
  constexpr int kWidth = 64;
  constexpr int kHeight = 34;
  AvFramePtr source = makeAvFrame(kWidth, kHeight, AV_PIX_FMT_YUV420P);
  auto scaling = FrameConverter::build(kWidth, kHeight, AV_PIX_FMT_YUV420P, std::nullopt, 32, 18, AV_PIX_FMT_YUYV422);
  EXPECT_FALSE(scaling->convertsDirectly(*source));
  auto repacking =
      FrameConverter::build(kWidth, kHeight, AV_PIX_FMT_YUV420P, std::nullopt, kWidth, kHeight, AV_PIX_FMT_YUYV422);
  // A width that swscale's vector loops would overrun (66 wrote past its rows here), and converted colours.
  AvFramePtr ragged = makeAvFrame(66, kHeight, AV_PIX_FMT_YUV420P);
  EXPECT_FALSE(FrameConverter::build(66, kHeight, AV_PIX_FMT_YUV420P, std::nullopt, 66, kHeight, AV_PIX_FMT_YUYV422)
                   ->convertsDirectly(*ragged));
  source->colorspace = AVCOL_SPC_BT709;
  EXPECT_FALSE(repacking->convertsDirectly(*source));
  uint8_t* none[4] = {};
  const int noStrides[4] = {};
  EXPECT_LT(repacking->convertInto(*source, none, noStrides), 0);
}
