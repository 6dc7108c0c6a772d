/*
 * Checks a pool of AVFrames against FFmpeg's own arithmetic: plane sizes, 64-byte alignment, the
 * reuse of a dropped frame's buffer, and frames that live longer than their pool. The tests that
 * write pixels go through one helper, which asks FFmpeg for the plane sizes and not the pool, so a
 * pool that allocates too little is caught by the write itself.
 */
#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "media/MappedFramePool.h"

namespace {

// Every row of every plane, to its full line, is writable: ASan or the kernel catches a buffer laid out
// short of what FFmpeg's planes say.
void fill(AVFrame& frame, uint8_t value) {
  // FFmpeg takes these as ptrdiff_t while AVFrame stores int, so they are widened one by one.
  ptrdiff_t linesizes[4] = {};
  for (int i = 0; i < 4; ++i) {
    linesizes[i] = frame.linesize[i];
  }
  size_t sizes[4] = {};
  // A failed ASSERT leaves only this helper; the calling test carries on.
  ASSERT_GE(av_image_fill_plane_sizes(sizes, static_cast<AVPixelFormat>(frame.format), frame.height, linesizes), 0);
  ASSERT_GT(sizes[0], 0u);
  for (int i = 0; i < 4 && frame.data[i] != nullptr; ++i) {
    std::memset(frame.data[i], value, sizes[i]);
  }
}

TEST(MappedFramePool, FramesAreLaidOutAsFfmpegLaysThemOut) {
  struct Case {
    int width;
    int height;
    AVPixelFormat format;
  };
  // Odd sizes make the chroma planes round up: 361 rows of NV12 need 181 chroma rows, and 3x2
  // YUV420P needs 2x1 chroma planes.
  for (const Case& c : {Case{1280, 720, AV_PIX_FMT_NV12}, Case{641, 361, AV_PIX_FMT_NV12},
                        Case{1280, 720, AV_PIX_FMT_YUYV422}, Case{3, 2, AV_PIX_FMT_YUV420P}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.format);
    const std::unique_ptr<MappedFramePool> pool = MappedFramePool::create(c.width, c.height, c.format);
    ASSERT_TRUE(pool);
    EXPECT_TRUE(pool->fits(c.width, c.height, c.format));
    // The pool must compare the picture size, not the bytes: 641 and 643 both round up to a
    // 704-byte line.
    EXPECT_FALSE(pool->fits(c.width + 2, c.height, c.format));
    const AVFramePtr frame = pool->frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, c.width);
    EXPECT_EQ(frame->height, c.height);
    EXPECT_EQ(frame->format, c.format);
    ASSERT_NE(frame->buf[0], nullptr);
    EXPECT_TRUE(av_frame_is_writable(frame.get()));
    for (int i = 0; i < 4 && frame->data[i] != nullptr; ++i) {
      EXPECT_EQ(frame->linesize[i] % 64, 0) << "plane " << i;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(frame->data[i]) % 64, 0u) << "plane " << i;
    }
    fill(*frame, 0x5a);
  }
}

TEST(MappedFramePool, ABufferComesBackForTheNextFrame) {
  const std::unique_ptr<MappedFramePool> pool = MappedFramePool::create(1280, 720, AV_PIX_FMT_NV12);
  ASSERT_TRUE(pool);
  AVFramePtr first = pool->frame();
  AVFramePtr second = pool->frame();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->data[0], second->data[0]);  // two frames in flight, two buffers
  // Kept only to compare addresses; the frame behind it is dropped next.
  const uint8_t* reused = first->data[0];
  // The second frame stays alive, so the buffer given back here is the one expected next.
  first.reset();
  const AVFramePtr third = pool->frame();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->data[0], reused);
}

TEST(MappedFramePool, FramesOutliveThePool) {
  std::unique_ptr<MappedFramePool> pool = MappedFramePool::create(640, 360, AV_PIX_FMT_NV12);
  ASSERT_TRUE(pool);
  AVFramePtr frame = pool->frame();
  ASSERT_TRUE(frame);
  pool.reset();
  fill(*frame, 0x10);  // still mapped: a frame in the camera's queue when the session closes
  EXPECT_EQ(frame->data[0][0], 0x10);
}

TEST(MappedFramePool, NoPoolForWhatFfmpegCannotLayOut) {
  EXPECT_FALSE(MappedFramePool::create(0, 720, AV_PIX_FMT_NV12));
  EXPECT_FALSE(MappedFramePool::create(1280, -1, AV_PIX_FMT_NV12));
  EXPECT_FALSE(MappedFramePool::create(1280, 720, AV_PIX_FMT_NONE));
}

}  // namespace
