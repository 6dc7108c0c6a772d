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

// A 4:3 clip of a few frames, made by the ffmpeg program.
std::string makeClip(const TempDir& dir) {
  std::string path = dir.path() + "/clip.mkv";
  ChildProcess::Options options;
  options.argv = {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=0.5",
                  "-c:v",   "mpeg4",     path};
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
