#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "FrameStamp.h"
#include "RawStampReader.h"
#include "TestPattern.h"
#include "support/AvFrames.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;

// A stamped pattern as packed YUY2 rows, as the ffmpeg tool writes rawvideo.
std::vector<uint8_t> stampedYuy2(uint32_t number, uint64_t sendTimeUs) {
  const AvFramePtr frame = makeAvFrame(kWidth, kHeight, AV_PIX_FMT_YUV420P);
  std::vector<uint8_t> packed;
  if (!frame || !TestPattern::draw(*frame, number) || !FrameStamp::write(*frame, {number, sendTimeUs})) {
    return packed;
  }
  packed.reserve(static_cast<size_t>(kWidth) * kHeight * 2);
  for (std::ptrdiff_t y = 0; y < kHeight; ++y) {
    const uint8_t* luma = frame->data[0] + y * frame->linesize[0];
    const uint8_t* u = frame->data[1] + (y / 2) * frame->linesize[1];
    const uint8_t* v = frame->data[2] + (y / 2) * frame->linesize[2];
    for (int x = 0; x < kWidth; x += 2) {
      packed.insert(packed.end(), {luma[x], u[x / 2], luma[x + 1], v[x / 2]});
    }
  }
  return packed;
}

class Pipe {
 public:
  Pipe() { m_ok = ::pipe2(m_fds, O_CLOEXEC) == 0; }
  ~Pipe() {
    closeWriter();
    if (m_ok) {
      ::close(m_fds[0]);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return m_ok; }
  int reader() const { return m_fds[0]; }
  int writer() const { return m_fds[1]; }
  void closeWriter() {
    if (m_ok && m_fds[1] >= 0) {
      ::close(m_fds[1]);
      m_fds[1] = -1;
    }
  }

 private:
  int m_fds[2] = {-1, -1};
  bool m_ok = false;
};

bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, size);
    if (wrote <= 0) {
      return false;
    }
    data += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace

// Pictures arrive in writes that do not keep to picture boundaries; each whole one is counted and read, a
// skipped number counts as lost, and a picture cut short by the end of the input is reported, not read.
TEST(RawStampReader, ReadsPicturesAcrossUnevenWrites) {
  Pipe pipe;
  ASSERT_TRUE(pipe.ok());
  RawStampReader reader(AV_PIX_FMT_YUYV422, kWidth, kHeight);
  ASSERT_EQ(reader.frameBytes(), static_cast<size_t>(kWidth) * kHeight * 2);

  std::vector<uint8_t> stream;
  const uint32_t numbers[] = {10, 11, 13, 14};
  for (const uint32_t number : numbers) {
    const std::vector<uint8_t> picture = stampedYuy2(number, FrameStamp::nowUs());
    ASSERT_FALSE(picture.empty());
    stream.insert(stream.end(), picture.begin(), picture.end());
  }
  // A picture without a stamp still counts as a picture.
  stream.insert(stream.end(), reader.frameBytes(), 0);
  constexpr size_t kCut = 1000;
  stream.insert(stream.end(), kCut, 0);

  std::thread writer([&] {
    size_t offset = 0;
    size_t chunk = 777;
    while (offset < stream.size()) {
      const size_t size = std::min(chunk, stream.size() - offset);
      if (!writeAll(pipe.writer(), stream.data() + offset, size)) {
        break;
      }
      offset += size;
      chunk = chunk * 3 % 65521 + 1;
    }
    pipe.closeWriter();
  });
  const RawStampReader::Result result = reader.run(pipe.reader(), 0);
  writer.join();

  EXPECT_EQ(result.ending, RawStampReader::Ending::EndOfInput);
  EXPECT_EQ(result.frames, 5u);
  EXPECT_EQ(result.partialBytes, kCut);
  EXPECT_EQ(result.latency.count(), 4u);
  EXPECT_EQ(result.latency.missing(), 1u);
  EXPECT_EQ(result.latency.outOfOrder(), 0u);
  ASSERT_TRUE(result.latency.percentile(100));
  EXPECT_LT(*result.latency.percentile(100), 10000.0);
}

// A writer that stays silent with the pipe open cannot hold the reader past its time.
TEST(RawStampReader, SilentInputEndsAtItsTime) {
  Pipe pipe;
  ASSERT_TRUE(pipe.ok());
  RawStampReader reader(AV_PIX_FMT_NV12, kWidth, kHeight);
  EXPECT_EQ(reader.frameBytes(), static_cast<size_t>(kWidth) * kHeight * 3 / 2);
  const RawStampReader::Result result = reader.run(pipe.reader(), 0.2);
  EXPECT_EQ(result.ending, RawStampReader::Ending::Seconds);
  EXPECT_EQ(result.frames, 0u);
}

TEST(RawStampReader, RefusesWhatItCannotRead) {
  const RawStampReader refused[] = {{AV_PIX_FMT_RGBA, kWidth, kHeight}, {AV_PIX_FMT_YUYV422, 0, kHeight}};
  for (const RawStampReader& reader : refused) {
    EXPECT_EQ(reader.frameBytes(), 0u);
  }
  Pipe pipe;
  ASSERT_TRUE(pipe.ok());
  RawStampReader reader(AV_PIX_FMT_RGBA, kWidth, kHeight);
  const RawStampReader::Result result = reader.run(pipe.reader(), 0);
  EXPECT_EQ(result.ending, RawStampReader::Ending::Error);
  EXPECT_FALSE(result.error.empty());

  // No input at all ends at once, without a time limit to save it.
  RawStampReader noInput(AV_PIX_FMT_BGR24, kWidth, kHeight);
  EXPECT_EQ(noInput.run(-1, 0).ending, RawStampReader::Ending::Error);
}
