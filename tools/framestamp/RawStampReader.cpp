/*
 * Rebuilds fixed-size pictures from a byte stream and times them. The constructor works out the
 * size of one picture and allocates a single buffer for it; run() waits with poll, appends what
 * read delivers, and hands each full buffer to takePicture() before the next bytes overwrite it.
 * takePicture() counts the picture and, when it carries a stamp, adds its latency to the same
 * Result.
 */
#include "RawStampReader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "FrameStamp.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
}

namespace {

using Clock = std::chrono::steady_clock;

bool readable(int format) {
  return format == AV_PIX_FMT_YUYV422 || format == AV_PIX_FMT_NV12 || format == AV_PIX_FMT_BGR24 ||
         format == AV_PIX_FMT_YUV420P;
}

}  // namespace

const char* rawStampEndingName(RawStampReader::Ending ending) {
  switch (ending) {
    case RawStampReader::Ending::EndOfInput:
      return "end";
    case RawStampReader::Ending::Seconds:
      return "seconds";
    case RawStampReader::Ending::Error:
      return "error";
  }
  return "error";
}

RawStampReader::RawStampReader(int format, int width, int height) : m_format(format), m_width(width), m_height(height) {
  if (readable(format) && width > 0 && height > 0) {
    // Alignment 1 means rows without padding: 1280x720 in YUYV422 is 1280 * 720 * 2 = 1843200
    // bytes. A failed calculation leaves 0, which run() refuses.
    const int size = av_image_get_buffer_size(static_cast<AVPixelFormat>(format), width, height, 1);
    m_frameBytes = size > 0 ? static_cast<size_t>(size) : 0;
  }
  m_picture.resize(m_frameBytes);
}

RawStampReader::Result RawStampReader::run(int fd, double seconds) {
  // A Result starts with Ending::Error, so the failing exits below only fill in the text.
  Result result;
  if (m_frameBytes == 0) {
    result.error = "unsupported picture format or size";
    return result;
  }
  if (fd < 0) {
    result.error = "no input";
    return result;
  }
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline =
      seconds > 0 ? start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))
                  : Clock::time_point::max();
  Clock::time_point first;
  Clock::time_point last;
  size_t filled = 0;
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      result.ending = Ending::Seconds;
      break;
    }
    // A silent writer must not hold the reader past its time.
    const auto wait = deadline == Clock::time_point::max()
                          ? -1
                          : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
    pollfd poller{fd, POLLIN, 0};
    // The wait is rounded up to whole milliseconds: with 0.4 ms left, rounding down would give 0
    // and spin until the deadline.
    const int ready = ::poll(&poller, 1, wait);
    if (ready < 0 && errno != EINTR) {
      result.error = std::string("cannot wait for input: ") + std::generic_category().message(errno);
      break;
    }
    if (ready <= 0) {
      continue;
    }
    if ((poller.revents & POLLNVAL) != 0) {
      result.error = "the input is not open";
      break;
    }
    // Asking only for the rest of this picture keeps bytes of the next one out of the buffer. A
    // writer that hung up also gets here, so its last bytes are read before the 0 that ends the
    // run.
    const ssize_t got = ::read(fd, m_picture.data() + filled, m_frameBytes - filled);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (got < 0) {
      result.error = std::string("cannot read input: ") + std::generic_category().message(errno);
      break;
    }
    if (got == 0) {
      result.ending = Ending::EndOfInput;
      result.partialBytes = filled;
      break;
    }
    filled += static_cast<size_t>(got);
    if (filled < m_frameBytes) {
      continue;
    }
    filled = 0;
    last = Clock::now();
    if (result.frames == 0) {
      first = last;
    }
    takePicture(&result);
  }
  if (result.frames >= 2) {
    result.seconds = std::chrono::duration<double>(last - first).count();
    // n pictures span n - 1 intervals: 31 pictures over 1 second are 30 fps.
    result.fps = result.seconds > 0 ? static_cast<double>(result.frames - 1) / result.seconds : 0;
  }
  return result;
}

void RawStampReader::takePicture(Result* result) {
  ++result->frames;
  FrameStamp::Image image;
  image.format = m_format;
  image.width = m_width;
  image.height = m_height;
  uint8_t* planes[4] = {};
  int linesizes[4] = {};
  av_image_fill_arrays(planes, linesizes, m_picture.data(), static_cast<AVPixelFormat>(m_format), m_width, m_height, 1);
  for (int plane = 0; plane < 3; ++plane) {
    image.data[plane] = planes[plane];
    image.linesize[plane] = linesizes[plane];
  }
  // Pictures without a readable stamp count as frames but add no latency.
  if (const auto stamp = FrameStamp::read(image)) {
    result->latency.addStamp(*stamp, FrameStamp::nowUs());
  }
}
