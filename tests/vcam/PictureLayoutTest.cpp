// The byte arithmetic both sides of the camera must agree on: what the plug-in delivers (FFmpeg's packed
// size) and what the component accepts and lays into buffers. Expected values are written out, odd sizes
// included, so that a wrong count cannot hide behind the function that computes it.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <tuple>
#include <vector>

#include "platform/vcam/PictureLayout.h"

extern "C" {
#include <libavutil/imgutils.h>
}

using vcam::PictureLayout;
using vcam::PixelFormat;

namespace {

struct SizeCase {
  PixelFormat format;
  AVPixelFormat ffmpeg;
  uint32_t width;
  uint32_t height;
  size_t packed;
  uint32_t stride;
  size_t buffer;  // at that stride
};

// Odd sides take a whole chroma pair: NV12 641x361 is 641*361 luma + 642*181 chroma, I420 the same
// chroma split into two planes of 321*181.
const SizeCase kSizes[] = {
    {PixelFormat::Yuy2, AV_PIX_FMT_YUYV422, 1280, 720, 1843200, 2560, 1843200},
    {PixelFormat::Yuy2, AV_PIX_FMT_YUYV422, 641, 361, 463524, 1284, 463524},
    {PixelFormat::Nv12, AV_PIX_FMT_NV12, 1280, 720, 1382400, 1280, 1382400},
    {PixelFormat::Nv12, AV_PIX_FMT_NV12, 641, 361, 347603, 644, 349048},
    {PixelFormat::Nv12, AV_PIX_FMT_NV12, 321, 241, 116323, 324, 117288},
    {PixelFormat::Nv12, AV_PIX_FMT_NV12, 1, 1, 3, 4, 8},
    {PixelFormat::I420, AV_PIX_FMT_YUV420P, 1280, 720, 1382400, 1280, 1382400},
    {PixelFormat::I420, AV_PIX_FMT_YUV420P, 848, 480, 610560, 848, 610560},
    {PixelFormat::I420, AV_PIX_FMT_YUV420P, 641, 361, 347603, 648, 351216},
    {PixelFormat::I420, AV_PIX_FMT_YUV420P, 321, 241, 116323, 328, 118736},
    {PixelFormat::I420, AV_PIX_FMT_YUV420P, 1, 1, 3, 8, 16},
    {PixelFormat::Bgr24, AV_PIX_FMT_BGR24, 1280, 720, 2764800, 3840, 2764800},
    {PixelFormat::Bgr24, AV_PIX_FMT_BGR24, 641, 361, 694203, 1924, 694564},
};

TEST(PictureLayout, PackedSizeMatchesWhatThePluginDeliversAndBuffersHoldEveryPlane) {
  for (const SizeCase& c : kSizes) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.format)) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    const auto layout = PictureLayout::make(c.format, c.width, c.height);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->packedSize(), c.packed);
    EXPECT_EQ(av_image_get_buffer_size(c.ffmpeg, static_cast<int>(c.width), static_cast<int>(c.height), 1),
              static_cast<int>(c.packed));
    EXPECT_EQ(layout->defaultStride(), c.stride);
    EXPECT_EQ(layout->bufferSize(c.stride), c.buffer);
  }
}

TEST(PictureLayout, ComesFromTheFourccTheCameraReportsAndFromNoOther) {
  for (const PixelFormat format : {PixelFormat::Yuy2, PixelFormat::Nv12, PixelFormat::I420, PixelFormat::Bgr24}) {
    const auto made = PictureLayout::make(format, 641, 361);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(PictureLayout::fromFourcc(made->fourcc(), 641, 361), made) << static_cast<int>(format);
  }
  EXPECT_FALSE(PictureLayout::fromFourcc(0x34424752u /* 'RGB4' */, 640, 480).has_value());
  EXPECT_FALSE(PictureLayout::fromFourcc(0x32595559u /* 'YUY2' */, 0, 480).has_value());
}

TEST(PictureLayout, CopiesEachPlaneToItsStrideAndRefusesWhatDoesNotFit) {
  // I420 3x3: rows of 3 luma bytes, then 2x2 U and 2x2 V; in a buffer of stride 8 the chroma rows take 4.
  const auto layout = PictureLayout::make(PixelFormat::I420, 3, 3);
  ASSERT_TRUE(layout.has_value());
  std::vector<uint8_t> packed(17);
  std::iota(packed.begin(), packed.end(), uint8_t{1});
  const std::vector<uint8_t> expected = {
      1,  2,  3, 0, 0, 0, 0, 0,  //
      4,  5,  6, 0, 0, 0, 0, 0,  //
      7,  8,  9, 0, 0, 0, 0, 0,  //
      10, 11, 0, 0,              //
      12, 13, 0, 0,              //
      14, 15, 0, 0,              //
      16, 17, 0, 0,
  };
  std::vector<uint8_t> buffer(40, 0);
  ASSERT_TRUE(vcam::copyPackedPicture(*layout, packed.data(), packed.size(), buffer.data(), buffer.size(), 8));
  EXPECT_EQ(buffer, expected);

  // One byte short of the picture or of the buffer, and a stride narrower than a row: nothing written.
  std::vector<uint8_t> untouched(40, 0xEE);
  EXPECT_FALSE(vcam::copyPackedPicture(*layout, packed.data(), 16, untouched.data(), untouched.size(), 8));
  EXPECT_FALSE(vcam::copyPackedPicture(*layout, packed.data(), 17, untouched.data(), 39, 8));
  EXPECT_FALSE(vcam::copyPackedPicture(*layout, packed.data(), 17, untouched.data(), untouched.size(), 2));
  EXPECT_EQ(untouched, std::vector<uint8_t>(40, 0xEE));

  // Pictures large enough for the block copy, at every alignment of the buffer and with rows that end
  // off a block: every byte lands, none past the picture. YUY2 is tight at its own stride, NV12 at 1000
  // pixels goes row by row into a wider stride.
  for (const auto& [format, width, stride] :
       {std::tuple{PixelFormat::Yuy2, 78u, 156u}, std::tuple{PixelFormat::Nv12, 1000u, 1024u}}) {
    const auto big = PictureLayout::make(format, width, 9);
    ASSERT_TRUE(big.has_value());
    std::vector<uint8_t> picture(big->packedSize());
    for (size_t i = 0; i < picture.size(); ++i) {
      picture[i] = static_cast<uint8_t>(i * 7 + i / 251 + 1);
    }
    for (size_t offset = 0; offset < 16; ++offset) {
      SCOPED_TRACE(testing::Message() << "width " << width << ", offset " << offset);
      const size_t used = big->bufferSize(stride);
      std::vector<uint8_t> storage(offset + used + 16, 0xEE);
      ASSERT_TRUE(vcam::copyPackedPicture(*big, picture.data(), picture.size(), storage.data() + offset, used, stride));
      const uint8_t* out = storage.data() + offset;
      const uint8_t* in = picture.data();
      for (int plane = 0; plane < big->planeCount(); ++plane) {
        for (size_t row = 0; row < big->planeRows(plane); ++row) {
          ASSERT_EQ(std::memcmp(out + row * big->planeStride(plane, stride), in, big->planeRowBytes(plane)), 0)
              << "plane " << plane << " row " << row;
          in += big->planeRowBytes(plane);
        }
        out += big->planeStride(plane, stride) * big->planeRows(plane);
      }
      EXPECT_EQ(std::vector<uint8_t>(storage.begin(), storage.begin() + static_cast<std::ptrdiff_t>(offset)),
                std::vector<uint8_t>(offset, 0xEE));
      EXPECT_EQ(std::vector<uint8_t>(storage.end() - 16, storage.end()), std::vector<uint8_t>(16, 0xEE));
    }
  }

  // Black: video-range luma in the first plane only, neutral chroma in every other.
  std::vector<uint8_t> black(40, 0);
  ASSERT_TRUE(vcam::fillBlackPicture(*layout, black.data(), black.size(), 8));
  EXPECT_EQ(std::vector<uint8_t>(black.begin(), black.begin() + 24), std::vector<uint8_t>(24, 16));
  EXPECT_EQ(std::vector<uint8_t>(black.begin() + 24, black.end()), std::vector<uint8_t>(16, 128));
  EXPECT_FALSE(vcam::fillBlackPicture(*layout, black.data(), 39, 8));
}

}  // namespace
