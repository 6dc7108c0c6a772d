/*
 * Turns a video file or a V4L2 device into YUV420P pictures of one fixed size. open() builds the
 * chain of demuxer, decoder, packet and frame, or returns null. Each next() then pulls one decoded
 * picture through readDecoded(), scales it into m_fitted, blackens the caller's frame and copies
 * the picture between the bars. The scaler and m_fitted are kept from picture to picture and
 * replaced only when the geometry or format they depend on changes.
 */
#include "MediaSource.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavdevice/avdevice.h>
#include <libswscale/swscale.h>
}

#include "FrameStamp.h"

namespace vcamphone {

namespace {

// Black in limited-range YUV; zeros in all three planes would show as green.
constexpr uint8_t kBlackLuma = 16;
constexpr uint8_t kNeutralChroma = 128;

// Chroma sizes round up, so an odd width of 5 still clears 3 chroma bytes. Rows are cleared one at
// a time because linesize may be larger than the visible width.
void fillBlack(AVFrame* frame) {
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? frame->height : (frame->height + 1) / 2;
    const int bytes = plane == 0 ? frame->width : (frame->width + 1) / 2;
    for (int y = 0; y < rows; ++y) {
      std::memset(frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane],
                  plane == 0 ? kBlackLuma : kNeutralChroma, static_cast<size_t>(bytes));
    }
  }
}

}  // namespace

// Rounded up to an even number, as one chroma row covers two luma rows: a band of 33 rows reserves
// 34, one of 32 stays 32.
int MediaSource::stampRows(int width) { return (FrameStamp::bandHeight(width) + 1) & ~1; }

std::unique_ptr<MediaSource> MediaSource::open(const std::string& spec, int width, int height, std::string* error,
                                               int reservedTop) {
  // Owned from the start, so each early return below frees whatever has been opened so far.
  std::unique_ptr<MediaSource> source(new MediaSource());
  source->m_width = width;
  source->m_height = height;
  // Even, and never the whole picture.
  source->m_reservedTop = std::clamp(reservedTop + (reservedTop & 1), 0, std::max(0, height - 2));
  const AVInputFormat* format = nullptr;
  std::string url;
  if (spec.rfind("file:", 0) == 0) {
    url = spec.substr(5);
    source->m_loop = true;
  } else if (spec.rfind("v4l2:", 0) == 0) {
    url = spec.substr(5);
    // av_find_input_format() knows the device formats only after this registration.
    avdevice_register_all();
    format = av_find_input_format("video4linux2");
    if (format == nullptr) {
      *error = "this FFmpeg has no V4L2 input";
      return nullptr;
    }
  } else {
    *error = "a source is file:PATH or v4l2:DEVICE, not " + spec;
    return nullptr;
  }
  AVFormatContext* input = nullptr;
  // Local files and devices only: a file name must not make FFmpeg open a network URL.
  Dictionary options;
  options.set("protocol_whitelist", "file");
  int result = avformat_open_input(&input, url.c_str(), format, options.address());
  if (result < 0) {
    *error = "cannot open " + url + ": " + ffmpegError(result);
    return nullptr;
  }
  source->m_input.reset(input);
  if ((result = avformat_find_stream_info(input, nullptr)) < 0) {
    *error = "cannot read " + url + ": " + ffmpegError(result);
    return nullptr;
  }
  const AVCodec* codec = nullptr;
  // Picks the stream and its decoder together; the two -1 values express no wish for a particular
  // or related stream.
  source->m_streamIndex = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (source->m_streamIndex < 0 || codec == nullptr) {
    *error = url + " holds no video that this FFmpeg decodes";
    return nullptr;
  }
  source->m_decoder.reset(avcodec_alloc_context3(codec));
  source->m_packet.reset(av_packet_alloc());
  source->m_decoded.reset(av_frame_alloc());
  // The parameters must be in the context before avcodec_open2(): containers such as MP4 keep the
  // codec's setup data there and not in the packets.
  if (!source->m_decoder || !source->m_packet || !source->m_decoded ||
      avcodec_parameters_to_context(source->m_decoder.get(), input->streams[source->m_streamIndex]->codecpar) < 0) {
    *error = "out of memory";
    return nullptr;
  }
  if ((result = avcodec_open2(source->m_decoder.get(), codec, nullptr)) < 0) {
    *error = "cannot decode " + url + ": " + ffmpegError(result);
    return nullptr;
  }
  return source;
}

// The scaler is the one raw pointer here; it is still null if next() never got that far, which
// sws_freeContext() accepts.
MediaSource::~MediaSource() { sws_freeContext(m_scaler); }

// A drained decoder answers AVERROR_EOF until it is flushed, so without the flush a second pass
// through the file would give no pictures.
bool MediaSource::rewind() {
  avcodec_flush_buffers(m_decoder.get());
  return av_seek_frame(m_input.get(), m_streamIndex, 0, AVSEEK_FLAG_BACKWARD) >= 0;
}

// Asks the decoder first and feeds it one packet only when no picture is ready, since a packet may
// yield no picture or several. A receive error other than the end is treated like a request for
// more input, so a damaged packet is passed over.
bool MediaSource::readDecoded() {
  // Bounded, so that a file without a single decodable frame ends instead of spinning.
  for (int attempts = 0; attempts < 10000; ++attempts) {
    const int received = avcodec_receive_frame(m_decoder.get(), m_decoded.get());
    if (received == 0) {
      return true;
    }
    if (received == AVERROR_EOF) {
      if (!m_loop || !rewind()) {
        return false;
      }
      continue;
    }
    const int read = av_read_frame(m_input.get(), m_packet.get());
    if (read == AVERROR_EOF) {
      // The null packet makes the decoder hand out the pictures it still holds for reordering;
      // AVERROR_EOF follows after the last of them.
      avcodec_send_packet(m_decoder.get(), nullptr);  // drain, then loop
      continue;
    }
    if (read < 0) {
      return false;
    }
    if (m_packet->stream_index == m_streamIndex) {
      avcodec_send_packet(m_decoder.get(), m_packet.get());
    }
    // Packets of other streams, such as sound, need this release as well.
    av_packet_unref(m_packet.get());
  }
  return false;
}

bool MediaSource::next(AVFrame* frame) {
  if (!readDecoded()) {
    return false;
  }
  const AVFrame* picture = m_decoded.get();
  // The largest even-sized rectangle of the picture's aspect that fits, centred.
  const int areaHeight = m_height - m_reservedTop;
  // For a 640x480 picture in a 1280x720 stream without reserved rows, the scale is min(2, 1.5) =
  // 1.5, the fitted size 960x720, left 160 and top 0.
  const double scale =
      std::min(static_cast<double>(m_width) / picture->width, static_cast<double>(areaHeight) / picture->height);
  const int fitWidth = std::max(2, static_cast<int>(picture->width * scale) & ~1);
  const int fitHeight = std::max(2, static_cast<int>(picture->height * scale) & ~1);
  // Offsets are even because the chroma planes use half of them; an odd one would shift colour
  // against brightness.
  const int left = ((m_width - fitWidth) / 2) & ~1;
  const int top = m_reservedTop + (((areaHeight - fitHeight) / 2) & ~1);
  // Returns the same context while nothing has changed; otherwise it frees the old one and makes a
  // new one, so the result must replace m_scaler.
  m_scaler =
      sws_getCachedContext(m_scaler, picture->width, picture->height, static_cast<AVPixelFormat>(picture->format),
                           fitWidth, fitHeight, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (m_scaler == nullptr) {
    av_frame_unref(m_decoded.get());
    return false;
  }
  // Scaled into a frame of its own and copied row by row: swscale writes whole SIMD blocks, past the
  // rectangle's right edge, which in place would paint a grey column into the bar.
  if (!m_fitted || m_fitted->width != fitWidth || m_fitted->height != fitHeight) {
    m_fitted.reset(av_frame_alloc());
    if (!m_fitted) {
      av_frame_unref(m_decoded.get());
      return false;
    }
    m_fitted->width = fitWidth;
    m_fitted->height = fitHeight;
    m_fitted->format = AV_PIX_FMT_YUV420P;
    if (av_frame_get_buffer(m_fitted.get(), 0) < 0) {
      // Dropped, or the next call would find matching sizes and scale into a frame without
      // buffers.
      m_fitted.reset();
      av_frame_unref(m_decoded.get());
      return false;
    }
  }
  sws_scale(m_scaler, picture->data, picture->linesize, 0, picture->height, m_fitted->data, m_fitted->linesize);
  av_frame_unref(m_decoded.get());
  // The whole frame is cleared each time, which also removes an earlier picture or stamp from a
  // frame that is used again.
  fillBlack(frame);
  for (int plane = 0; plane < 3; ++plane) {
    const int shift = plane == 0 ? 0 : 1;
    for (int y = 0; y < fitHeight >> shift; ++y) {
      std::memcpy(
          frame->data[plane] + static_cast<ptrdiff_t>((top >> shift) + y) * frame->linesize[plane] + (left >> shift),
          m_fitted->data[plane] + static_cast<ptrdiff_t>(y) * m_fitted->linesize[plane],
          static_cast<size_t>(fitWidth >> shift));
    }
  }
  return true;
}

}  // namespace vcamphone
