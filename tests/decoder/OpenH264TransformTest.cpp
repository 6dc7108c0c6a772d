#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/mft/OpenH264Provider.h"
#include "platform/mft/OpenH264Transform.h"
#include "support/H264TestClip.h"

using namespace platform::mft;

namespace {

// The real transform, opened and typed as the decoder wrapper does it.
class OpenH264TransformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    m_module = OpenH264Provider().load(&reason);
    ASSERT_TRUE(m_module) << reason;
    ASSERT_EQ(m_module->startup(), MFT_OK);
    ASSERT_EQ(m_module->createH264Decoder(&m_transform), MFT_OK);
    ASSERT_EQ(m_transform->setLowLatencyMode(true), MFT_OK);
  }
  void TearDown() override {
    m_transform.reset();
    if (m_module) {
      m_module->shutdown();
    }
  }
  void setTypes() {
    ASSERT_EQ(m_transform->setInputType(MediaType::video(VideoSubtype::H264)), MFT_OK);
    ASSERT_EQ(m_transform->setOutputType(MediaType::video(VideoSubtype::IYUV)), MFT_OK);
  }
  MftStatus input(const H264TestClip::Packet& packet) {
    MediaSample sample;
    sample.buffer = MediaBuffer::create(packet.bytes.size());
    std::copy(packet.bytes.begin(), packet.bytes.end(), sample.buffer->data());
    sample.buffer->setCurrentLength(packet.bytes.size());
    sample.time = packet.pts;
    return m_transform->processInput(sample);
  }
  MftStatus endOfStream() { return m_transform->processInput(MediaSample{}); }
  // processOutput into a buffer of the size the transform asks for, taking a stream change as the
  // wrapper does (set the offered type again).
  MftStatus output(MediaSample* sample) {
    OutputStreamInfo info;
    EXPECT_EQ(m_transform->getOutputStreamInfo(&info), MFT_OK);
    sample->buffer = MediaBuffer::create(info.sampleSize);
    MftStatus status = m_transform->processOutput(sample);
    if (status == MFT_E_STREAM_CHANGE) {
      MediaType type;
      EXPECT_EQ(m_transform->getOutputAvailableType(0, &type), MFT_OK);
      EXPECT_EQ(m_transform->setOutputType(type), MFT_OK);
    }
    return status;
  }

  std::unique_ptr<TransformModule> m_module;
  std::unique_ptr<DecoderTransform> m_transform;
};

}  // namespace

// Types: H.264 in only, IYUV out only; the size and stride arrive with the first stream change, and the
// output then needs a buffer of the announced size.
TEST_F(OpenH264TransformTest, StreamChangeAnnouncesSizeAndStride) {
  MediaType type;
  EXPECT_EQ(m_transform->getOutputAvailableType(0, &type), MFT_E_TYPE_NOT_SET);
  EXPECT_EQ(m_transform->setInputType(MediaType::video(VideoSubtype::NV12)), MFT_E_INVALID_TYPE);
  ASSERT_EQ(m_transform->setInputType(MediaType::video(VideoSubtype::H264)), MFT_OK);
  ASSERT_EQ(m_transform->getOutputAvailableType(0, &type), MFT_OK);
  EXPECT_EQ(type, MediaType::video(VideoSubtype::IYUV));
  EXPECT_EQ(m_transform->getOutputAvailableType(1, &type), MFT_E_NO_MORE_TYPES);
  EXPECT_EQ(m_transform->setOutputType(MediaType::video(VideoSubtype::NV12)), MFT_E_INVALID_TYPE);
  ASSERT_EQ(m_transform->setOutputType(MediaType::video(VideoSubtype::IYUV)), MFT_OK);

  // A width that is not a multiple of 16 shows the stride padding.
  H264TestClip clip = H264TestClip::encode({200, 120, 3, 0, "baseline", 40});
  ASSERT_FALSE(clip.packets.empty());
  ASSERT_EQ(input(clip.packets[0]), MFT_OK);
  MediaSample sample;
  sample.buffer = MediaBuffer::create(0);
  ASSERT_EQ(m_transform->processOutput(&sample), MFT_E_STREAM_CHANGE);
  ASSERT_EQ(m_transform->getOutputAvailableType(0, &type), MFT_OK);
  EXPECT_EQ(type.frameSize, (FrameSize{200, 120}));
  EXPECT_EQ(type.defaultStride, 208);
  OutputStreamInfo info;
  ASSERT_EQ(m_transform->getOutputStreamInfo(&info), MFT_OK);
  EXPECT_EQ(info.sampleSize, 208u * 120 + 2 * 104 * 60);
  MediaType wrongSize = type;
  wrongSize.frameSize = FrameSize{320, 240};
  EXPECT_EQ(m_transform->setOutputType(wrongSize), MFT_E_INVALID_TYPE);
  EXPECT_EQ(m_transform->processOutput(&sample), MFT_E_TYPE_NOT_SET);
  ASSERT_EQ(m_transform->setOutputType(type), MFT_OK);

  // Too small a buffer keeps the picture for the next call.
  EXPECT_EQ(m_transform->processOutput(&sample), MFT_E_BUFFER_TOO_SMALL);
  sample.buffer = MediaBuffer::create(info.sampleSize);
  ASSERT_EQ(m_transform->processOutput(&sample), MFT_OK);
  EXPECT_EQ(sample.buffer->currentLength(), info.sampleSize);
  EXPECT_EQ(sample.time, 40);
  EXPECT_EQ(m_transform->processOutput(&sample), MFT_E_NEED_MORE_INPUT);
}

// With B-frames the decoder holds pictures back for reordering; the end of the stream lets them all
// out, in display order, and only then is more input needed.
TEST_F(OpenH264TransformTest, EndOfStreamReleasesReorderedPictures) {
  setTypes();
  H264TestClip clip = H264TestClip::encode({176, 144, 24, 3, "high", 0});
  ASSERT_FALSE(clip.packets.empty());
  std::vector<int64_t> times;
  MediaSample sample;
  for (const H264TestClip::Packet& packet : clip.packets) {
    ASSERT_EQ(input(packet), MFT_OK);
    MftStatus status = output(&sample);
    if (status == MFT_OK) {
      times.push_back(sample.time);
    } else {
      ASSERT_TRUE(status == MFT_E_NEED_MORE_INPUT || status == MFT_E_STREAM_CHANGE) << std::hex << status;
    }
  }
  EXPECT_LT(times.size(), static_cast<size_t>(clip.frames));
  ASSERT_EQ(endOfStream(), MFT_OK);
  for (MftStatus status = output(&sample); status == MFT_OK; status = output(&sample)) {
    times.push_back(sample.time);
  }
  ASSERT_EQ(times.size(), static_cast<size_t>(clip.frames));
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  EXPECT_EQ(output(&sample), MFT_E_NEED_MORE_INPUT);
}

// A caller that never takes output is told to stop at a bound, not queued without end.
TEST_F(OpenH264TransformTest, RefusesInputBeyondTheQueueBound) {
  setTypes();
  H264TestClip::Packet packet;
  packet.bytes = {0, 0, 0, 1, 0x09, 0xF0};
  for (size_t count = 0; count < OpenH264Transform::kMaxQueuedInputs; ++count) {
    ASSERT_EQ(input(packet), MFT_OK);
  }
  EXPECT_EQ(input(packet), MFT_E_NOT_ACCEPTING);
}

// Bytes from the network are not trusted: garbage and a truncated key frame give errors or no
// picture, never a crash, and a good stream decodes afterwards.
TEST_F(OpenH264TransformTest, DamagedInputFailsSoftly) {
  setTypes();
  H264TestClip clip = H264TestClip::encode({160, 96, 4, 0, "baseline", 0});
  ASSERT_FALSE(clip.packets.empty());
  std::vector<H264TestClip::Packet> damaged(3);
  uint32_t seed = 7;
  damaged[0].bytes.resize(4000);
  for (uint8_t& byte : damaged[0].bytes) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  damaged[1].bytes = {0, 0, 0, 1, 0x67, 0xFF, 0xFF, 0xFF};
  damaged[2].bytes.assign(clip.packets[0].bytes.begin(),
                          clip.packets[0].bytes.begin() + static_cast<ptrdiff_t>(clip.packets[0].bytes.size() / 3));
  MediaSample sample;
  for (const H264TestClip::Packet& packet : damaged) {
    ASSERT_EQ(input(packet), MFT_OK);
    MftStatus status = output(&sample);
    EXPECT_NE(status, MFT_OK);
  }
  int pictures = 0;
  for (const H264TestClip::Packet& packet : clip.packets) {
    ASSERT_EQ(input(packet), MFT_OK);
    pictures += output(&sample) == MFT_OK ? 1 : 0;
  }
  ASSERT_EQ(endOfStream(), MFT_OK);
  while (output(&sample) == MFT_OK) {
    ++pictures;
  }
  EXPECT_EQ(pictures, clip.frames);
}
