#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "FrameStamp.h"
#include "TestPattern.h"
#include "media/FrameConverter.h"
#include "support/AvFrames.h"

namespace {
AvFramePtr stampedPattern(int width, int height, uint32_t index, const FrameStamp::Value& value) {
  AvFramePtr frame = makeAvFrame(width, height, AV_PIX_FMT_YUV420P);
  if (!frame || !TestPattern::draw(*frame, index) || !FrameStamp::write(*frame, value)) {
    return nullptr;
  }
  return frame;
}

// x264 as a phone streams (zerolatency: no B-frames, so frames come back in order) with one rate option,
// then FFmpeg's H.264 decoder. Empty on any failure.
struct RateOption {
  const char* name;
  const char* value;
};
std::vector<AvFramePtr> throughH264(const std::vector<AvFramePtr>& frames, const RateOption& rate) {
  std::vector<AvFramePtr> decoded;
  const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
  const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (x264 == nullptr || h264 == nullptr || frames.empty()) {
    return decoded;
  }
  AvCodecContextPtr encoder(avcodec_alloc_context3(x264));
  encoder->width = frames[0]->width;
  encoder->height = frames[0]->height;
  encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  encoder->time_base = {1, 30};
  encoder->framerate = {30, 1};
  encoder->gop_size = 30;
  encoder->max_b_frames = 0;
  if (av_opt_set(encoder->priv_data, "preset", "veryfast", 0) < 0 ||
      av_opt_set(encoder->priv_data, "tune", "zerolatency", 0) < 0 ||
      av_opt_set(encoder->priv_data, rate.name, rate.value, 0) < 0 || avcodec_open2(encoder.get(), x264, nullptr) < 0) {
    return decoded;
  }
  AvCodecContextPtr decoder(avcodec_alloc_context3(h264));
  if (avcodec_open2(decoder.get(), h264, nullptr) < 0) {
    return decoded;
  }
  AvPacketPtr packet(av_packet_alloc());
  const auto drainDecoder = [&]() {
    for (;;) {
      AvFramePtr frame(av_frame_alloc());
      if (avcodec_receive_frame(decoder.get(), frame.get()) < 0) {
        return;
      }
      decoded.push_back(std::move(frame));
    }
  };
  const auto drainEncoder = [&]() {
    while (avcodec_receive_packet(encoder.get(), packet.get()) >= 0) {
      avcodec_send_packet(decoder.get(), packet.get());
      av_packet_unref(packet.get());
      drainDecoder();
    }
  };
  for (size_t i = 0; i < frames.size(); ++i) {
    frames[i]->pts = static_cast<int64_t>(i);
    if (avcodec_send_frame(encoder.get(), frames[i].get()) < 0) {
      return {};
    }
    drainEncoder();
  }
  avcodec_send_frame(encoder.get(), nullptr);
  drainEncoder();
  avcodec_send_packet(decoder.get(), nullptr);
  drainDecoder();
  return decoded;
}

std::string describe(const std::optional<FrameStamp::Value>& value) {
  return value ? std::to_string(value->frameNumber) + "@" + std::to_string(value->sendTimeUs) : "no stamp";
}
}  // namespace

// Written and read straight back, at the extremes of both numbers and at widths that do not divide by 64.
TEST(FrameStamp, ReadsBackWhatWasWritten) {
  const FrameStamp::Value values[] = {{0, 0}, {0xFFFFFFFFu, ~0ULL}, {1, 0x0123456789ABCDEFULL}, {0x80000001u, 1}};
  const int widths[] = {1280, 1000, FrameStamp::kMinWidth};
  for (int width : widths) {
    for (const FrameStamp::Value& value : values) {
      AvFramePtr frame = stampedPattern(width, width * 9 / 16 + 1, value.frameNumber, value);
      ASSERT_TRUE(frame) << width;
      EXPECT_EQ(FrameStamp::read(*frame), value) << width << " " << describe(value);
    }
  }
  AvFramePtr nv12 = makeAvFrame(1280, 720, AV_PIX_FMT_NV12);
  EXPECT_FALSE(FrameStamp::write(*nv12, {1, 1}));
  AvFramePtr narrow = makeAvFrame(FrameStamp::kMinWidth - 2, 64, AV_PIX_FMT_YUV420P);
  EXPECT_FALSE(FrameStamp::write(*narrow, {1, 1}));
}

// The whole road: stamp -> x264 -> decoder -> converter to the camera's size (bars appear for the 4:3
// source, and for the 16:9 one in a 4:3 frame) in each camera format -> the same numbers come back.
TEST(FrameStamp, SurvivesH264ScalingPaddingAndEveryFormat) {
  struct Source {
    int width, height;
  };
  struct Target {
    int width, height;
    AVPixelFormat format;
  };
  const Source sources[] = {{1280, 720}, {960, 720}};
  const Target targets[] = {{640, 360, AV_PIX_FMT_YUYV422},
                            {640, 360, AV_PIX_FMT_NV12},
                            {640, 360, AV_PIX_FMT_BGR24},
                            {640, 480, AV_PIX_FMT_NV12},
                            {1920, 1080, AV_PIX_FMT_YUYV422}};
  // The test pattern is flat, so CRF 28 codes it near QP 12; a fixed QP of 36 quantizes harder than CRF 28
  // does a real camera's picture.
  const RateOption rates[] = {{"crf", "28"}, {"qp", "36"}};
  constexpr int kFrames = 12;
  av_log_set_level(AV_LOG_WARNING);
  for (const RateOption& rate : rates) {
    for (const Source& source : sources) {
      std::vector<AvFramePtr> frames;
      std::vector<FrameStamp::Value> written;
      const uint64_t start = FrameStamp::nowUs();
      for (int i = 0; i < kFrames; ++i) {
        written.push_back({static_cast<uint32_t>(0x00FFFFF0 + i * 0x10001), start + static_cast<uint64_t>(i) * 33333});
        frames.push_back(stampedPattern(source.width, source.height, static_cast<uint32_t>(i), written.back()));
        ASSERT_TRUE(frames.back());
      }
      const std::vector<AvFramePtr> decoded = throughH264(frames, rate);
      ASSERT_EQ(decoded.size(), static_cast<size_t>(kFrames));
      for (const Target& target : targets) {
        SCOPED_TRACE(std::string(rate.name) + " " + rate.value + ", " + std::to_string(source.width) + "x" +
                     std::to_string(source.height) + " -> " + std::to_string(target.width) + "x" +
                     std::to_string(target.height) + " " + av_get_pix_fmt_name(target.format));
        auto converter = FrameConverter::build(source.width, source.height, AV_PIX_FMT_YUV420P, std::nullopt,
                                               target.width, target.height, target.format);
        ASSERT_TRUE(converter->inited());
        AvFramePtr out(av_frame_alloc());
        for (int i = 0; i < kFrames; ++i) {
          EXPECT_EQ(FrameStamp::read(*decoded[i]), written[i]) << "decoded frame " << i;
          ASSERT_EQ(converter->convert(*decoded[i], *out), 0);
          const auto read = FrameStamp::read(*out);
          EXPECT_EQ(read, written[i]) << "frame " << i << ": " << describe(read);
        }
      }
    }
  }
}

// Anything short of a whole, intact band is no stamp: a picture without one, black, and single cells flipped
// in each field (sync, frame number, time, checksum, tail) or the guard.
TEST(FrameStamp, DamagedOrMissingStampReadsAsNone) {
  AvFramePtr plain = makeAvFrame(1280, 720, AV_PIX_FMT_YUV420P);
  ASSERT_TRUE(TestPattern::draw(*plain, 5));
  EXPECT_EQ(FrameStamp::read(*plain), std::nullopt);

  AvFramePtr black = makeAvFrame(640, 360, AV_PIX_FMT_BGR24);
  for (std::ptrdiff_t y = 0; y < 360; ++y) {
    std::memset(black->data[0] + y * black->linesize[0], 0, size_t{640} * 3);
  }
  EXPECT_EQ(FrameStamp::read(*black), std::nullopt);

  const FrameStamp::Value value{123456, 987654321};
  // Cell (row, column) of the band, row 0 being the guard; cells are 20 px at 1280.
  const std::ptrdiff_t flips[][2] = {{1, 3}, {1, 20}, {2, 10}, {2, 45}, {2, 60}, {0, 33}};
  for (const auto& flip : flips) {
    AvFramePtr frame = stampedPattern(1280, 720, 0, value);
    ASSERT_TRUE(frame);
    ASSERT_EQ(FrameStamp::read(*frame), value);
    for (std::ptrdiff_t y = flip[0] * 20; y < (flip[0] + 1) * 20; ++y) {
      uint8_t* cell = frame->data[0] + y * frame->linesize[0] + flip[1] * 20;
      for (int x = 0; x < 20; ++x) {
        cell[x] = cell[x] > 128 ? 16 : 235;
      }
    }
    EXPECT_EQ(FrameStamp::read(*frame), std::nullopt) << "row " << flip[0] << " column " << flip[1];
  }
}
