#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "FfmpegPointers.h"
#include "MediaSource.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

namespace {

using vcamphone::MediaSource;

// A clip of a few frames, made by the ffmpeg program: a 4:3 test card unless told otherwise.
std::string makeClip(const TempDir& dir, const std::string& source = "testsrc=size=320x240:rate=10:duration=0.5",
                     const std::string& name = "clip.mkv") {
  std::string path = dir.path() + "/" + name;
  ChildProcess::Options options;
  options.argv = {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", source, "-c:v", "mpeg4", "-q:v", "1", path};
  options.stderrPath = dir.path() + "/ffmpeg.err";
  std::unique_ptr<ChildProcess> ffmpeg = ChildProcess::spawn(options);
  if (!ffmpeg || ffmpeg->wait(std::chrono::seconds(30)) != 0) {
    return std::string();
  }
  return path;
}

vcamphone::FramePtr yuvFrame(int width, int height) {
  vcamphone::FramePtr frame(av_frame_alloc());
  frame->width = width;
  frame->height = height;
  frame->format = AV_PIX_FMT_YUV420P;
  return av_frame_get_buffer(frame.get(), 0) == 0 ? std::move(frame) : vcamphone::FramePtr();
}

uint8_t lumaAt(const AVFrame& frame, int x, int y) { return frame.data[0][y * frame.linesize[0] + x]; }

TEST(MediaSource, FitsAFileIntoTheStreamWithBarsAndLoopsIt) {
  TempDir dir;
  const std::string clip = makeClip(dir);
  ASSERT_FALSE(clip.empty());
  std::string error;
  // 320x240 into 320x180: 240x180 in the middle, 40 columns of black on each side.
  std::unique_ptr<MediaSource> source = MediaSource::open("file:" + clip, 320, 180, &error);
  ASSERT_TRUE(source) << error;
  vcamphone::FramePtr frame = yuvFrame(320, 180);
  ASSERT_TRUE(frame);
  // The clip has 5 frames: reading three times as many goes round it.
  for (int i = 0; i < 15; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(source->next(frame.get()));
    for (const int y : {0, 90, 179}) {
      EXPECT_EQ(lumaAt(*frame, 0, y), 16);
      EXPECT_EQ(lumaAt(*frame, 39, y), 16);
      EXPECT_EQ(lumaAt(*frame, 280, y), 16);
      EXPECT_EQ(lumaAt(*frame, 319, y), 16);
    }
    int lit = 0;
    for (int x = 40; x < 280; ++x) {
      lit += lumaAt(*frame, x, 60) > 40 ? 1 : 0;
    }
    EXPECT_GT(lit, 120) << "the picture is not in the middle";
  }
}

// A plain white picture fitted into every shape of stream: white exactly inside its rectangle, black
// outside, no column of another grey at an edge.
TEST(MediaSource, FitsEveryAspectWithCleanEdges) {
  TempDir dir;
  struct Case {
    const char* clip;
    int width;
    int height;
    int left;   // first column of the picture
    int right;  // one past its last column
  };
  const Case cases[] = {
      {"color=white:size=360x640:rate=10:duration=0.3", 640, 360, 218, 420},  // portrait: pillarboxed
      {"color=white:size=1080x1920:rate=10:duration=0.3", 640, 360, 218, 420},
      {"color=white:size=640x360:rate=10:duration=0.3", 640, 360, 0, 640},  // the stream's own shape
      {"color=white:size=250x250:rate=10:duration=0.3", 640, 360, 140, 500},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    const std::string clip = makeClip(dir, c.clip, "white" + std::to_string(index++) + ".mkv");
    ASSERT_FALSE(clip.empty());
    std::string error;
    std::unique_ptr<MediaSource> source = MediaSource::open("file:" + clip, c.width, c.height, &error);
    ASSERT_TRUE(source) << error;
    vcamphone::FramePtr frame = yuvFrame(c.width, c.height);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(source->next(frame.get()));
    for (int x = 0; x < c.width; ++x) {
      const bool inside = x >= c.left && x < c.right;
      const int luma = lumaAt(*frame, x, c.height / 2);
      if (inside) {
        EXPECT_GE(luma, 230) << "column " << x;
      } else {
        EXPECT_EQ(luma, 16) << "column " << x;
      }
    }
  }
}

// A stamped stream keeps its top rows for the stamp: the file's picture goes whole below them.
TEST(MediaSource, LeavesTheStampRowsFreeAboveThePicture) {
  TempDir dir;
  const std::string clip = makeClip(dir, "color=white:size=640x360:rate=10:duration=0.3");
  ASSERT_FALSE(clip.empty());
  const int reserved = MediaSource::stampRows(640);
  EXPECT_EQ(reserved, 30);  // three cells of 640/64
  std::string error;
  std::unique_ptr<MediaSource> source = MediaSource::open("file:" + clip, 640, 360, &error, reserved);
  ASSERT_TRUE(source) << error;
  vcamphone::FramePtr frame = yuvFrame(640, 360);
  ASSERT_TRUE(source->next(frame.get()));
  // 640x360 into 640x330: 586x330 from row 30, columns 26 to 611.
  for (const int x : {0, 320, 639}) {
    EXPECT_EQ(lumaAt(*frame, x, 0), 16);
    EXPECT_EQ(lumaAt(*frame, x, reserved - 1), 16);
  }
  EXPECT_GE(lumaAt(*frame, 320, reserved), 230);
  EXPECT_GE(lumaAt(*frame, 320, 359), 230);
  EXPECT_EQ(lumaAt(*frame, 25, 200), 16);
  EXPECT_GE(lumaAt(*frame, 26, 200), 230);
  EXPECT_GE(lumaAt(*frame, 611, 200), 230);
  EXPECT_EQ(lumaAt(*frame, 612, 200), 16);
}

TEST(MediaSource, RefusesWhatItCannotPlay) {
  TempDir dir;
  const std::string text = dir.path() + "/notes.txt";
  std::ofstream(text) << "no video in here\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no such file", "file:" + dir.path() + "/missing.mkv"},
      {"not a video", "file:" + text},
      {"a network address behind file:", "file:http://127.0.0.1:9/clip.mkv"},
      {"an unknown kind of source", "rtsp://127.0.0.1/camera"},
      {"no such camera", "v4l2:" + dir.path() + "/video9"},
  };
  for (const auto& [name, spec] : cases) {
    SCOPED_TRACE(name);
    std::string error;
    EXPECT_FALSE(MediaSource::open(spec, 320, 180, &error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
