#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FFmpegDecoderRecord.h"
#include "MfH264Dec.h"
#include "platform/mft/FakeTransformProvider.h"
#include "platform/mft/OpenH264Provider.h"
#include "support/H264TestClip.h"
#include "support/TestSupport.h"

using namespace platform::mft;

namespace {

// Installs a decoder provider for one test and puts the previous one back.
class ScopedTransformProvider {
 public:
  explicit ScopedTransformProvider(std::shared_ptr<TransformProvider> provider)
      : m_previous(setTransformProvider(std::move(provider))) {}
  ~ScopedTransformProvider() { setTransformProvider(m_previous); }

 private:
  std::shared_ptr<TransformProvider> m_previous;
};

// An IYUV picture as a transform lays it out: rows at the given strides, padding filled with 0xEE so
// that a copy at the wrong stride shows.
std::vector<uint8_t> iyuvPicture(uint32_t width, uint32_t height, uint32_t lumaStride, uint32_t chromaStride) {
  const uint32_t chromaRows = (height + 1) / 2;
  std::vector<uint8_t> bytes(
      static_cast<size_t>(lumaStride) * height + 2 * static_cast<size_t>(chromaStride) * chromaRows, 0xEE);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      bytes[y * lumaStride + x] = static_cast<uint8_t>(x * 7 + y * 13);
    }
  }
  for (int plane = 1; plane < 3; ++plane) {
    uint8_t* base = bytes.data() + static_cast<size_t>(lumaStride) * height +
                    static_cast<size_t>(plane - 1) * chromaStride * chromaRows;
    for (uint32_t y = 0; y < chromaRows; ++y) {
      for (uint32_t x = 0; x < (width + 1) / 2; ++x) {
        base[y * chromaStride + x] = static_cast<uint8_t>(x * 3 + y * 5 + plane * 50);
      }
    }
  }
  return bytes;
}

// The picture of iyuvPicture, checked in a decoded frame.
::testing::AssertionResult frameShowsPicture(const AVFrame& frame, uint32_t width, uint32_t height) {
  if (frame.width != static_cast<int>(width) || frame.height != static_cast<int>(height)) {
    return ::testing::AssertionFailure() << "frame is " << frame.width << "x" << frame.height;
  }
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      if (frame.data[0][y * frame.linesize[0] + x] != static_cast<uint8_t>(x * 7 + y * 13)) {
        return ::testing::AssertionFailure() << "Y differs at " << x << "," << y;
      }
    }
  }
  for (int plane = 1; plane < 3; ++plane) {
    for (uint32_t y = 0; y < (height + 1) / 2; ++y) {
      for (uint32_t x = 0; x < (width + 1) / 2; ++x) {
        if (frame.data[plane][y * frame.linesize[plane] + x] != static_cast<uint8_t>(x * 3 + y * 5 + plane * 50)) {
          return ::testing::AssertionFailure() << "plane " << plane << " differs at " << x << "," << y;
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

FakeTransformScript::Output streamChange(uint32_t width, uint32_t height, std::optional<int32_t> stride) {
  FakeTransformScript::Output output;
  output.status = MFT_E_STREAM_CHANGE;
  output.frameSize = FrameSize{width, height};
  output.defaultStride = stride;
  return output;
}

FakeTransformScript::Output picture(std::vector<uint8_t> bytes, int64_t time) {
  FakeTransformScript::Output output;
  output.bytes = std::move(bytes);
  output.time = time;
  return output;
}

// A context on the decoder record with a scripted transform behind it.
class MfH264DecFakeTest : public ::testing::Test {
 protected:
  MfH264DecFakeTest()
      : m_script(std::make_shared<FakeTransformScript>()),
        m_provider(std::make_shared<FakeTransformProvider>(m_script)) {}

  using GetBuffer = int (*)(AVCodecContext*, AVFrame*, int);
  // Optionally with low delay asked for and the caller's own frame allocator.
  int open(bool lowDelay = false, GetBuffer getBuffer = nullptr) {
    m_context.reset(avcodec_alloc_context3(MfH264Dec::codec()));
    if (!m_context) {
      return AVERROR(ENOMEM);
    }
    if (lowDelay) {
      m_context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    }
    if (getBuffer != nullptr) {
      m_context->get_buffer2 = getBuffer;
    }
    return avcodec_open2(m_context.get(), MfH264Dec::codec(), nullptr);
  }
  int send(std::vector<uint8_t> bytes, int64_t pts) {
    AvPacketPtr packet(av_packet_alloc());
    if (av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) {
      return AVERROR(ENOMEM);
    }
    std::memcpy(packet->data, bytes.data(), bytes.size());
    packet->pts = pts;
    return avcodec_send_packet(m_context.get(), packet.get());
  }
  AvFramePtr receive(int* result) {
    AvFramePtr frame(av_frame_alloc());
    *result = avcodec_receive_frame(m_context.get(), frame.get());
    return frame;
  }
  // The next frame is iyuvPicture's at this size, with this time stamp when one is given; `kept` keeps it.
  ::testing::AssertionResult receivesPicture(uint32_t width, uint32_t height, std::optional<int64_t> pts = {},
                                             AvFramePtr* kept = nullptr) {
    int result = 0;
    AvFramePtr frame = receive(&result);
    if (result != 0) {
      return ::testing::AssertionFailure() << "no frame: " << result;
    }
    if (::testing::AssertionResult shows = frameShowsPicture(*frame, width, height); !shows) {
      return shows;
    }
    if (pts && frame->pts != *pts) {
      return ::testing::AssertionFailure() << "the frame's time is " << frame->pts << ", not " << *pts;
    }
    if (kept != nullptr) {
      *kept = std::move(frame);
    }
    return ::testing::AssertionSuccess();
  }
  // No frame is ready yet.
  ::testing::AssertionResult receivesNothing() {
    int result = 0;
    receive(&result);
    if (result != AVERROR(EAGAIN)) {
      return ::testing::AssertionFailure() << "receive gave " << result;
    }
    return ::testing::AssertionSuccess();
  }

  std::shared_ptr<FakeTransformScript> m_script;
  ScopedTransformProvider m_provider;
  LogCapture m_log;
  AvCodecContextPtr m_context;
};

}  // namespace

TEST(MfH264DecRecordTest, RecordOpensInThisLibavcodec) {
  std::string reason;
  EXPECT_TRUE(FFmpegDecoderRecord::checkLoadedLibrary(&reason)) << reason;
  const AVCodec* codec = MfH264Dec::codec();
  ASSERT_NE(codec, nullptr);
  EXPECT_STREQ(codec->name, "MfH264Decoder");
  EXPECT_EQ(codec->id, AV_CODEC_ID_H264);
  EXPECT_EQ(codec->capabilities, 0x22);
  EXPECT_TRUE(av_codec_is_decoder(codec));
}

// The start-up check opens and drains the record through libavcodec without loading the decoder
// library (a machine without it still starts cleanly).
TEST(MfH264DecRecordTest, StartUpCheckOpensWithoutTheDecoderLibrary) {
  auto script = std::make_shared<FakeTransformScript>();
  ScopedTransformProvider provider(std::make_shared<FakeTransformProvider>(script));
  std::string reason;
  EXPECT_TRUE(MfH264Dec::checkRecordOpens(&reason)) << reason;
  EXPECT_EQ(script->loads, 0);
}

struct ClipCase {
  const char* name;
  H264TestClip::Spec first;
  // A second part at another size appended when its frame count is not 0.
  H264TestClip::Spec second;
};

class MfH264DecClipTest : public ::testing::TestWithParam<ClipCase> {};

// The real transform (OpenH264) behind the record decodes frame for frame what libavcodec's own H.264
// decoder decodes: same count, sizes, time stamps and pictures.
TEST_P(MfH264DecClipTest, DecodesLikeLibavcodec) {
  const ClipCase& param = GetParam();
  H264TestClip clip = H264TestClip::encode(param.first);
  ASSERT_FALSE(clip.packets.empty()) << "libx264 encoder unavailable";
  if (param.second.frames > 0) {
    H264TestClip second = H264TestClip::encode(param.second);
    ASSERT_FALSE(second.packets.empty());
    clip.append(second);
  }

  int opened = 0;
  std::vector<AvFramePtr> ours = decodeClip(MfH264Dec::codec(), clip, &opened);
  ASSERT_GE(opened, 0);
  std::vector<AvFramePtr> reference = decodeClip(avcodec_find_decoder(AV_CODEC_ID_H264), clip);

  ASSERT_EQ(reference.size(), static_cast<size_t>(clip.frames));
  ASSERT_EQ(ours.size(), reference.size());
  double worst = INFINITY;
  for (size_t index = 0; index < ours.size(); ++index) {
    SCOPED_TRACE("frame " + std::to_string(index));
    ASSERT_EQ(ours[index]->format, AV_PIX_FMT_YUV420P);
    ASSERT_EQ(ours[index]->width, reference[index]->width);
    ASSERT_EQ(ours[index]->height, reference[index]->height);
    EXPECT_EQ(ours[index]->pts, reference[index]->pts);
    worst = std::min(worst, psnr(*ours[index], *reference[index]));
  }
  EXPECT_GT(worst, 40.0);
  RecordProperty("worst_psnr_db", std::isinf(worst) ? "inf" : std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(
    Clips, MfH264DecClipTest,
    ::testing::Values(
        ClipCase{"Baseline", {320, 240, 30, 0, "baseline", 0}, {0, 0, 0, 0, "", 0}},
        // B-frames in a B-pyramid with CABAC, 8x8 transform and implicit weighting. B
        // macroblocks stay unsplit: OpenH264 2.3.1 itself decodes B_8x8 macroblocks unlike
        // a conforming decoder (its own API gives the same pictures as the transform).
        ClipCase{"HighWithBFrames", {352, 288, 40, 2, "high", 1000, "partitions=p8x8,i8x8,i4x4"}, {0, 0, 0, 0, "", 0}},
        ClipCase{"SizeChangeMidStream", {320, 240, 20, 0, "baseline", 0}, {176, 144, 20, 0, "baseline", 20}},
        ClipCase{"CroppedHeight", {320, 180, 12, 0, "main", 0}, {0, 0, 0, 0, "", 0}}),
    [](const ::testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

// Direct rendering: frames come from the caller's allocator.
TEST(MfH264DecClipAllocatorTest, FramesComeFromTheCallersAllocator) {
  H264TestClip clip = H264TestClip::encode({160, 96, 8, 0, "baseline", 0});
  ASSERT_FALSE(clip.packets.empty());
  AvCodecContextPtr context(avcodec_alloc_context3(MfH264Dec::codec()));
  static int allocations = 0;
  allocations = 0;
  context->get_buffer2 = [](AVCodecContext* avctx, AVFrame* frame, int flags) {
    ++allocations;
    return avcodec_default_get_buffer2(avctx, frame, flags);
  };
  ASSERT_GE(avcodec_open2(context.get(), MfH264Dec::codec(), nullptr), 0);
  AvPacketPtr packet(av_packet_alloc());
  AvFramePtr frame(av_frame_alloc());
  int received = 0;
  for (const H264TestClip::Packet& source : clip.packets) {
    ASSERT_EQ(av_new_packet(packet.get(), static_cast<int>(source.bytes.size())), 0);
    std::memcpy(packet->data, source.bytes.data(), source.bytes.size());
    ASSERT_EQ(avcodec_send_packet(context.get(), packet.get()), 0);
    av_packet_unref(packet.get());
    while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
      EXPECT_EQ(frame->private_ref, nullptr);
      ++received;
      av_frame_unref(frame.get());
    }
  }
  ASSERT_EQ(avcodec_send_packet(context.get(), nullptr), 0);
  while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
    ++received;
    av_frame_unref(frame.get());
  }
  EXPECT_EQ(received, clip.frames);
  EXPECT_EQ(allocations, clip.frames);
}

TEST(MfH264DecLibraryTest, OpenFailsCleanlyWithoutOpenH264) {
  ScopedTransformProvider provider(std::make_shared<OpenH264Provider>("libopenh264-not-installed.so.7"));
  LogCapture log;
  AvCodecContextPtr context(avcodec_alloc_context3(MfH264Dec::codec()));
  EXPECT_LT(avcodec_open2(context.get(), MfH264Dec::codec(), nullptr), 0);
  EXPECT_TRUE(log.contains("decoder library unavailable: libopenh264-not-installed.so.7"));
  bool initFailureLine = false;
  for (const LogCapture::Line& line : log.lines()) {
    if (line.message.find("mf_init failure") != std::string::npos) {
      initFailureLine = true;
      EXPECT_EQ(line.level, 4);
      EXPECT_EQ(line.tag, "MfH264Dec");
      EXPECT_EQ(line.message.rfind("MfH264Dec.cpp: ", 0), 0u) << line.message;
    }
  }
  EXPECT_TRUE(initFailureLine);
}

struct InitFailureCase {
  const char* name;
  void (*inject)(FakeTransformScript& script);
  const char* line;
  bool started;  // the library was started, so it must be shut down
};

class MfH264DecInitFailureTest : public MfH264DecFakeTest, public ::testing::WithParamInterface<InitFailureCase> {};

// Every failing step of the open fails the open with its line, and leaves nothing behind.
TEST_P(MfH264DecInitFailureTest, OpenFailsAndReleasesEverything) {
  GetParam().inject(*m_script);
  EXPECT_LT(open(), 0);
  EXPECT_TRUE(m_log.contains(GetParam().line));
  EXPECT_TRUE(m_log.contains("mf_init failure"));
  EXPECT_EQ(m_script->liveTransforms, 0);
  EXPECT_EQ(m_script->shutdowns, GetParam().started ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, MfH264DecInitFailureTest,
    ::testing::Values(
        InitFailureCase{"LibraryMissing", [](FakeTransformScript& s) { s.libraryMissing = true; },
                        "decoder library unavailable: fake decoder library is missing", false},
        InitFailureCase{"Startup", [](FakeTransformScript& s) { s.startupResult = MFT_E_FAIL; },
                        "MFStartup failure: 0x80F10001", false},
        InitFailureCase{"CreateTransform", [](FakeTransformScript& s) { s.createResult = MFT_E_FAIL; },
                        "CoCreateInstance(CLSID_CMSH264DecoderMFT) failure: 0x80F10001", true},
        InitFailureCase{"LowLatency", [](FakeTransformScript& s) { s.lowLatencyResult = MFT_E_INVALID_ARGUMENT; },
                        "SetValue(CODECAPI_AVLowLatencyMode) failure: 0x80F10002", true},
        InitFailureCase{"InputType", [](FakeTransformScript& s) { s.inputTypeResult = MFT_E_INVALID_TYPE; },
                        "SetInputType failure: 0x80F10006", true},
        InitFailureCase{"NoIyuvOutput",
                        [](FakeTransformScript& s) { s.offeredTypes = {MediaType::video(VideoSubtype::NV12)}; },
                        "mf_find_output_type failure: 0x80F10004", true},
        InitFailureCase{"OutputType", [](FakeTransformScript& s) { s.outputTypeResult = MFT_E_INVALID_TYPE; },
                        "SetOutputType failure: 0x80F10006", true},
        InitFailureCase{"StreamInfo", [](FakeTransformScript& s) { s.streamInfoResult = MFT_E_FAIL; },
                        "mf_create_output_sample failure: 0x80F10001", true}),
    [](const ::testing::TestParamInfo<InitFailureCase>& info) { return std::string(info.param.name); });

// The first output call reports a stream change: the new output type is taken and the picture asked for
// again, so the first packet gives the first frame at the new size, with its own time stamp.
TEST_F(MfH264DecFakeTest, StreamChangeFirstThenFrameAtTheNewSize) {
  m_script->offeredTypes = {MediaType::video(VideoSubtype::NV12), MediaType::video(VideoSubtype::IYUV)};
  m_script->outputs.push_back(streamChange(64, 48, 64));
  m_script->outputs.push_back(picture(iyuvPicture(64, 48, 64, 32), 7));
  m_script->sampleSize = 64 * 48 * 3 / 2;
  ASSERT_GE(open(), 0);
  EXPECT_EQ(m_script->lowLatency, std::optional<bool>(true));
  EXPECT_EQ(m_script->inputType, MediaType::video(VideoSubtype::H264));
  ASSERT_TRUE(m_script->outputType);
  EXPECT_EQ(m_script->outputType->subtype, VideoSubtype::IYUV);

  // The picture that announced the change is the first packet's own: it comes with that packet.
  ASSERT_EQ(send({0, 0, 0, 1, 0x67}, 7), 0);
  ASSERT_TRUE(receivesPicture(64, 48, 7));
  EXPECT_EQ(m_context->width, 64);
  EXPECT_EQ(m_context->height, 48);
  ASSERT_EQ(send({0, 0, 0, 1, 0x41}, 8), 0);
  EXPECT_TRUE(receivesNothing());
  ASSERT_EQ(m_script->inputs.size(), 2u);
  EXPECT_EQ(m_script->inputs[1], (std::vector<uint8_t>{0, 0, 0, 1, 0x41}));
  EXPECT_EQ(m_script->inputTimes, (std::vector<int64_t>{7, 8}));
}

// With low delay asked for, a packet that finds pictures waiting gives the newest one: after the stream
// change the record is not one packet behind for the rest of the stream.
TEST_F(MfH264DecFakeTest, LowDelayTakesTheNewestPictureAfterAStreamChange) {
  m_script->outputs.push_back(streamChange(64, 48, 64));
  m_script->outputs.push_back(picture(iyuvPicture(64, 48, 64, 32), 7));
  m_script->outputs.push_back(picture(iyuvPicture(64, 48, 64, 32), 8));
  m_script->sampleSize = 64 * 48 * 3 / 2;
  ASSERT_GE(open(true), 0);

  // Two pictures waiting behind the change: the newest comes, with the first packet.
  ASSERT_EQ(send({0, 0, 0, 1, 0x67}, 7), 0);
  ASSERT_TRUE(receivesPicture(64, 48, 8));
  EXPECT_TRUE(receivesNothing());

  // A stream change met while catching up: the picture at the new size replaces the older ones at once.
  m_script->outputs.push_back(picture(iyuvPicture(64, 48, 64, 32), 9));
  m_script->outputs.push_back(streamChange(32, 16, 32));
  m_script->outputs.push_back(picture(iyuvPicture(32, 16, 32, 16), 10));
  m_script->sampleSize = 64 * 48 * 3 / 2;
  ASSERT_EQ(send({0, 0, 0, 1, 0x41}, 9), 0);
  ASSERT_TRUE(receivesPicture(32, 16, 10));

  // A change with no picture at its size yet gives no frame, and never the older picture.
  m_script->outputs.push_back(picture(iyuvPicture(32, 16, 32, 16), 11));
  m_script->outputs.push_back(streamChange(64, 48, 64));
  m_script->sampleSize = 64 * 48 * 3 / 2;
  ASSERT_EQ(send({0, 0, 0, 1, 0x41}, 11), 0);
  EXPECT_TRUE(receivesNothing());
}

// A transform that writes into the frame it is lent: that frame is the one handed out (the picture's only
// copy), taken from the caller's allocator once per picture handed out, never for a packet without one;
// under low delay two pictures of one packet share one frame.
TEST_F(MfH264DecFakeTest, APictureWrittenIntoTheLentFrameIsHandedOutAsIs) {
  const auto lentPicture = [](int64_t time) {
    FakeTransformScript::Output output = picture(iyuvPicture(64, 48, 64, 32), time);
    output.frameSize = FrameSize{64, 48};
    output.targetLumaStride = 64;
    return output;
  };
  m_script->outputs.push_back(streamChange(64, 48, 64));
  m_script->outputs.push_back(lentPicture(7));
  m_script->sampleSize = 64 * 48 * 3 / 2;
  static int allocations = 0;
  allocations = 0;
  ASSERT_GE(open(true,
                 [](AVCodecContext* avctx, AVFrame* frame, int flags) {
                   ++allocations;
                   return avcodec_default_get_buffer2(avctx, frame, flags);
                 }),
            0);

  AvFramePtr frame;
  ASSERT_EQ(send({0, 0, 0, 1, 0x67}, 7), 0);
  ASSERT_TRUE(receivesPicture(64, 48, 7, &frame));
  ASSERT_EQ(m_script->lentPlanes.size(), 1u);
  EXPECT_EQ(frame->data[0], m_script->lentPlanes[0]);
  EXPECT_EQ(allocations, 1);

  ASSERT_EQ(send({0, 0, 0, 1, 0x41}, 8), 0);
  EXPECT_TRUE(receivesNothing());
  EXPECT_EQ(allocations, 1);

  m_script->outputs.push_back(lentPicture(9));
  m_script->outputs.push_back(lentPicture(10));
  ASSERT_EQ(send({0, 0, 0, 1, 0x41}, 9), 0);
  ASSERT_TRUE(receivesPicture(64, 48, 10, &frame));
  ASSERT_EQ(m_script->lentPlanes.size(), 3u);
  EXPECT_EQ(m_script->lentPlanes[1], m_script->lentPlanes[2]);
  EXPECT_EQ(frame->data[0], m_script->lentPlanes[2]);
  EXPECT_EQ(allocations, 2);
}

struct StrideCase {
  int32_t defaultStride;
  uint32_t lumaStride;
  uint32_t chromaStride;
};

class MfH264DecStrideTest : public MfH264DecFakeTest, public ::testing::WithParamInterface<StrideCase> {};

// The default stride is rounded up to 16 bytes for Y; U and V take half of that.
TEST_P(MfH264DecStrideTest, CopiesRowsAtTheRoundedStrides) {
  const StrideCase& param = GetParam();
  std::vector<uint8_t> bytes = iyuvPicture(1920, 6, param.lumaStride, param.chromaStride);
  m_script->outputs.push_back(streamChange(1920, 6, param.defaultStride));
  m_script->outputs.push_back(picture(bytes, 1));
  m_script->sampleSize = bytes.size();
  ASSERT_GE(open(), 0);
  ASSERT_EQ(send({1}, 0), 0);
  ASSERT_EQ(send({2}, 1), 0);
  ASSERT_TRUE(receivesPicture(1920, 6));
}

INSTANTIATE_TEST_SUITE_P(Strides, MfH264DecStrideTest,
                         ::testing::Values(StrideCase{1928, 1936, 968}, StrideCase{1920, 1920, 960}),
                         [](const auto& info) { return "Stride" + std::to_string(info.param.defaultStride); });

struct DecompressFailureCase {
  const char* name;
  void (*script)(FakeTransformScript& script);
  const char* line;  // null: no line of ours, the size check of libavcodec fails
  int primingPackets = 0;
};

class MfH264DecDecompressFailureTest : public MfH264DecFakeTest,
                                       public ::testing::WithParamInterface<DecompressFailureCase> {};

// A failing packet is refused with its line and "mf_decompress error" on standard error; the decoder
// takes the next packet.
TEST_P(MfH264DecDecompressFailureTest, PacketFailsAndTheNextOneDecodes) {
  GetParam().script(*m_script);
  ASSERT_GE(open(), 0);
  for (int packet = 0; packet < GetParam().primingPackets; ++packet) {
    ASSERT_EQ(send({0}, 0), 0);
  }
  ::testing::internal::CaptureStderr();
  const int failed = send({0, 0, 1, 0x65}, 3);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_LT(failed, 0);
  if (GetParam().line != nullptr) {
    EXPECT_TRUE(m_log.contains(GetParam().line));
    EXPECT_NE(errors.find("mf_decompress error\n"), std::string::npos);
  }

  m_script->processInputResult = MFT_OK;
  m_script->outputs.clear();
  m_script->outputs.push_back(streamChange(32, 16, 32));
  m_script->outputs.push_back(picture(iyuvPicture(32, 16, 32, 16), 5));
  m_script->sampleSize = 32 * 16 * 3 / 2;
  EXPECT_EQ(send({1}, 4), 0);
  EXPECT_EQ(send({2}, 5), 0);
  ASSERT_TRUE(receivesPicture(32, 16));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, MfH264DecDecompressFailureTest,
    ::testing::Values(DecompressFailureCase{"ProcessInput",
                                            [](FakeTransformScript& s) { s.processInputResult = MFT_E_NOT_ACCEPTING; },
                                            "ProcessInput failure: 0x80F10007"},
                      DecompressFailureCase{"ProcessOutput",
                                            [](FakeTransformScript& s) {
                                              FakeTransformScript::Output output;
                                              output.status = MFT_E_DECODE_ERROR;
                                              s.outputs.push_back(output);
                                            },
                                            "ProcessOutput failure: 0x80F1000B"},
                      DecompressFailureCase{"StreamChangeWithoutFrameSize",
                                            [](FakeTransformScript& s) {
                                              FakeTransformScript::Output output;
                                              output.status = MFT_E_STREAM_CHANGE;
                                              output.defaultStride = 64;
                                              s.outputs.push_back(output);
                                            },
                                            "GetUINT64(MF_MT_FRAME_SIZE) failure: 0x80F1000C"},
                      DecompressFailureCase{"PictureBeforeAnyStreamChange",
                                            [](FakeTransformScript& s) {
                                              s.outputs.push_back(picture({1, 2, 3}, 0));
                                            },
                                            nullptr},
                      DecompressFailureCase{"PictureShorterThanItsStrides",
                                            [](FakeTransformScript& s) {
                                              // The type says 64x48 at stride 64, the buffer holds half of that;
                                              // the picture behind the change is taken with the same packet.
                                              s.outputs.push_back(streamChange(64, 48, 64));
                                              s.outputs.push_back(picture(std::vector<uint8_t>(size_t{64} * 24, 1), 0));
                                              s.sampleSize = 64 * 48 * 3 / 2;
                                            },
                                            "picture of 64x48 does not fit its buffer: 1536 of 4608 bytes", 0}),
    [](const ::testing::TestParamInfo<DecompressFailureCase>& info) { return std::string(info.param.name); });

// The empty packet of the end of the stream reaches the transform as an empty buffer, and the pictures
// it still holds come out before the end.
TEST_F(MfH264DecFakeTest, EndOfStreamDrainsHeldPictures) {
  m_script->outputs.push_back(streamChange(16, 16, 16));
  m_script->sampleSize = 16 * 16 * 3 / 2;
  ASSERT_GE(open(), 0);
  ASSERT_EQ(send({1}, 0), 0);
  m_script->outputs.push_back(picture(iyuvPicture(16, 16, 16, 8), 0));
  m_script->outputs.push_back(picture(iyuvPicture(16, 16, 16, 8), 1));
  ASSERT_EQ(avcodec_send_packet(m_context.get(), nullptr), 0);
  int result = 0;
  std::vector<int64_t> times;
  for (AvFramePtr frame = receive(&result); result == 0; frame = receive(&result)) {
    EXPECT_TRUE(frameShowsPicture(*frame, 16, 16));
    times.push_back(frame->pts);
  }
  EXPECT_EQ(result, AVERROR_EOF);
  EXPECT_EQ(times, (std::vector<int64_t>{0, 1}));
  ASSERT_GE(m_script->inputs.size(), 2u);
  EXPECT_TRUE(m_script->inputs.back().empty());
}
