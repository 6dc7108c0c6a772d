#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mft/OpenH264Provider.h"
#include "platform/mft/OpenH264Transform.h"
#include "platform/mft/PictureTarget.h"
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

// Picture memory a caller lends: planes for one size only, rows wider than the picture and filled with
// 0xEE; it refuses every size when made without one.
class LentPicture final : public PictureTarget {
 public:
  explicit LentPicture(std::optional<FrameSize> size) : m_size(size) {}
  bool planesFor(const FrameSize& size, uint8_t* planes[3], size_t strides[3]) override {
    asked.push_back(size);
    if (size != m_size) {
      return false;
    }
    for (int plane = 0; plane < 3; ++plane) {
      const uint32_t rows = plane == 0 ? size.height : (size.height + 1) / 2;
      m_strides[plane] = (plane == 0 ? size.width : (size.width + 1) / 2) + 24;
      m_planes[plane].assign(m_strides[plane] * rows, 0xEE);
      planes[plane] = m_planes[plane].data();
      strides[plane] = m_strides[plane];
    }
    return true;
  }
  std::vector<uint8_t> visible() const {
    const uint8_t* planes[3] = {m_planes[0].data(), m_planes[1].data(), m_planes[2].data()};
    return visiblePixels(planes, m_strides, *m_size);
  }
  // The picture's pixels, plane after plane, without the rows' padding.
  static std::vector<uint8_t> visiblePixels(const uint8_t* const* planes, const size_t* strides, FrameSize size) {
    std::vector<uint8_t> pixels;
    for (int plane = 0; plane < 3; ++plane) {
      const uint32_t rows = plane == 0 ? size.height : (size.height + 1) / 2;
      const uint32_t width = plane == 0 ? size.width : (size.width + 1) / 2;
      for (uint32_t row = 0; row < rows; ++row) {
        pixels.insert(pixels.end(), planes[plane] + row * strides[plane], planes[plane] + row * strides[plane] + width);
      }
    }
    return pixels;
  }

  std::vector<FrameSize> asked;

 private:
  std::optional<FrameSize> m_size;
  std::vector<uint8_t> m_planes[3];
  size_t m_strides[3] = {};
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

// A caller that lends planes of the picture's size gets the picture there and nothing in the buffer: the
// picture is copied once. One that has no planes for that size gets it in the buffer, the same pixels.
TEST_F(OpenH264TransformTest, APictureGoesIntoLentPlanesOfItsSize) {
  H264TestClip clip = H264TestClip::encode({200, 120, 1, 0, "baseline", 5});
  ASSERT_FALSE(clip.packets.empty());
  const FrameSize size{200, 120};
  const auto decodeFirst = [&](DecoderTransform& transform, PictureTarget& target, MediaSample* sample) {
    ASSERT_EQ(transform.setInputType(MediaType::video(VideoSubtype::H264)), MFT_OK);
    ASSERT_EQ(transform.setOutputType(MediaType::video(VideoSubtype::IYUV)), MFT_OK);
    MediaSample packet;
    packet.buffer = MediaBuffer::create(clip.packets[0].bytes.size());
    std::copy(clip.packets[0].bytes.begin(), clip.packets[0].bytes.end(), packet.buffer->data());
    packet.buffer->setCurrentLength(clip.packets[0].bytes.size());
    packet.time = clip.packets[0].pts;
    ASSERT_EQ(transform.processInput(packet), MFT_OK);
    sample->target = &target;
    sample->buffer = MediaBuffer::create(0);
    ASSERT_EQ(transform.processOutput(sample), MFT_E_STREAM_CHANGE);
    MediaType type;
    ASSERT_EQ(transform.getOutputAvailableType(0, &type), MFT_OK);
    ASSERT_EQ(transform.setOutputType(type), MFT_OK);
    OutputStreamInfo info;
    ASSERT_EQ(transform.getOutputStreamInfo(&info), MFT_OK);
    sample->buffer = MediaBuffer::create(info.sampleSize);
    ASSERT_EQ(transform.processOutput(sample), MFT_OK);
  };

  LentPicture lent(size);
  MediaSample intoPlanes;
  decodeFirst(*m_transform, lent, &intoPlanes);
  EXPECT_TRUE(intoPlanes.inTarget);
  EXPECT_EQ(intoPlanes.buffer->currentLength(), 0u);
  EXPECT_EQ(intoPlanes.time, 5);
  EXPECT_EQ(lent.asked, std::vector<FrameSize>{size});

  std::unique_ptr<DecoderTransform> second;
  ASSERT_EQ(m_module->createH264Decoder(&second), MFT_OK);
  ASSERT_EQ(second->setLowLatencyMode(true), MFT_OK);
  LentPicture refusing(std::nullopt);
  MediaSample intoBuffer;
  decodeFirst(*second, refusing, &intoBuffer);
  EXPECT_FALSE(intoBuffer.inTarget);
  EXPECT_EQ(refusing.asked, std::vector<FrameSize>{size});
  ASSERT_EQ(intoBuffer.buffer->currentLength(), 208u * 120 + 2 * 104 * 60);
  const uint8_t* bufferPlanes[3] = {intoBuffer.buffer->data(), intoBuffer.buffer->data() + 208 * 120,
                                    intoBuffer.buffer->data() + 208 * 120 + 104 * 60};
  const size_t bufferStrides[3] = {208, 104, 104};
  EXPECT_EQ(lent.visible(), LentPicture::visiblePixels(bufferPlanes, bufferStrides, size));
}
