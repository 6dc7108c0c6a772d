/*
 * Makes short H.264 clips in memory, decodes them and measures how close two pictures are. encode
 * draws a moving pattern for each frame, sends it to libx264 and lets drainEncoder collect the
 * packets in the order the encoder gives them. decodeClip feeds such packets to a given decoder
 * and returns the pictures, which psnr can compare. Both directions end with a null input, because
 * a codec may hold back frames until it is told that no more will come.
 */
#include "H264TestClip.h"

#include <cmath>
#include <cstring>
#include <limits>

extern "C" {
#include <libavutil/opt.h>
}

namespace {

void fillPattern(AVFrame* frame, int index) {
  // A gradient that moves, a bright square that travels and a little fixed noise, so that the encoder
  // has motion and texture to code.
  uint32_t seed = 12345;
  // The seed restarts for each frame, so the noise is the same in all of them and repeated runs
  // draw identical pictures.
  for (int y = 0; y < frame->height; ++y) {
    // Rows are linesize bytes apart, which can be more than the width.
    uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
    for (int x = 0; x < frame->width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      int value = (x + 2 * y + 3 * index) & 0xFF;
      // The square moves 4 pixels per frame and wraps before the right edge: at width 64, frame 10
      // gives 40 % 32 = 8. Widths up to 32 use 1 as the divisor, which avoids dividing by zero and
      // keeps the square at 0.
      const int squareX = (index * 4) % (frame->width > 32 ? frame->width - 32 : 1);
      if (x >= squareX && x < squareX + 32 && y >= 16 && y < 48) {
        value = 235;
      }
      row[x] = static_cast<uint8_t>((value + static_cast<int>((seed >> 28) & 7)) & 0xFF);
    }
  }
  for (int plane = 1; plane < 3; ++plane) {
    for (int y = 0; y < (frame->height + 1) / 2; ++y) {
      uint8_t* row = frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
      for (int x = 0; x < (frame->width + 1) / 2; ++x) {
        row[x] = static_cast<uint8_t>(plane == 1 ? 128 + ((x + index) & 63) : 96 + ((y * 2 + index) & 63));
      }
    }
  }
}

bool drainEncoder(AVCodecContext* encoder, AVPacket* packet, H264TestClip* clip) {
  for (;;) {
    int ret = avcodec_receive_packet(encoder, packet);
    // Neither code is a failure: EAGAIN means the encoder wants another frame, AVERROR_EOF that it
    // is fully flushed.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
      return true;
    }
    if (ret < 0) {
      return false;
    }
    H264TestClip::Packet out;
    // The bytes are copied because av_packet_unref gives up the packet's data before the next
    // round.
    out.bytes.assign(packet->data, packet->data + packet->size);
    out.pts = packet->pts;
    out.dts = packet->dts;
    clip->packets.push_back(std::move(out));
    av_packet_unref(packet);
  }
}

}  // namespace

H264TestClip H264TestClip::encode(const Spec& spec) {
  H264TestClip clip;
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) {
    return clip;
  }
  AvCodecContextPtr encoder(avcodec_alloc_context3(codec));
  AvFramePtr frame(av_frame_alloc());
  AvPacketPtr packet(av_packet_alloc());
  if (!encoder || !frame || !packet) {
    return clip;
  }
  encoder->width = spec.width;
  encoder->height = spec.height;
  encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  // One tick is one frame, so pts values count frames.
  encoder->time_base = AVRational{1, 30};
  encoder->framerate = AVRational{30, 1};
  encoder->gop_size = 15;
  encoder->max_b_frames = spec.bFrames;
  encoder->thread_count = 1;
  // Private options have to be set before avcodec_open2, which reads them.
  av_opt_set(encoder->priv_data, "preset", "veryfast", 0);
  av_opt_set(encoder->priv_data, "profile", spec.profile, 0);
  if (spec.x264Params != nullptr && av_opt_set(encoder->priv_data, "x264-params", spec.x264Params, 0) < 0) {
    return clip;
  }
  if (avcodec_open2(encoder.get(), codec, nullptr) < 0) {
    return clip;
  }
  frame->width = spec.width;
  frame->height = spec.height;
  frame->format = AV_PIX_FMT_YUV420P;
  if (av_frame_get_buffer(frame.get(), 0) < 0) {
    return clip;
  }
  for (int index = 0; index < spec.frames; ++index) {
    // The encoder may still hold a reference to the previous picture; this gives the frame a
    // buffer of its own before it is drawn over.
    if (av_frame_make_writable(frame.get()) < 0) {
      return H264TestClip{};
    }
    fillPattern(frame.get(), index);
    frame->pts = spec.firstPts + index;
    if (avcodec_send_frame(encoder.get(), frame.get()) < 0 || !drainEncoder(encoder.get(), packet.get(), &clip)) {
      // Returns a fresh clip, since the current one may already hold packets. A failed encode is
      // thus always empty.
      return H264TestClip{};
    }
  }
  if (avcodec_send_frame(encoder.get(), nullptr) < 0 || !drainEncoder(encoder.get(), packet.get(), &clip)) {
    return H264TestClip{};
  }
  clip.frames = spec.frames;
  return clip;
}

// Timestamps are not shifted. To continue a 30-frame clip that starts at 0, encode the second one
// with firstPts 30.
void H264TestClip::append(const H264TestClip& other) {
  packets.insert(packets.end(), other.packets.begin(), other.packets.end());
  frames += other.frames;
}

std::vector<AvFramePtr> decodeClip(const AVCodec* decoder, const H264TestClip& clip, int* openResult) {
  std::vector<AvFramePtr> frames;
  AvCodecContextPtr context(avcodec_alloc_context3(decoder));
  AvPacketPtr packet(av_packet_alloc());
  AvFramePtr frame(av_frame_alloc());
  if (!context || !packet || !frame) {
    return frames;
  }
  context->thread_count = 1;
  const int opened = avcodec_open2(context.get(), decoder, nullptr);
  // Lets the caller tell a decoder that did not open from one that gave no pictures, as both
  // return an empty vector.
  if (openResult != nullptr) {
    *openResult = opened;
  }
  if (opened < 0) {
    return frames;
  }
  auto receiveAll = [&] {
    while (avcodec_receive_frame(context.get(), frame.get()) >= 0) {
      // The clone is a new reference to the same picture data, so it remains valid after the unref
      // below.
      frames.emplace_back(av_frame_clone(frame.get()));
      av_frame_unref(frame.get());
    }
  };
  for (const H264TestClip::Packet& source : clip.packets) {
    // av_new_packet also allocates the zeroed padding that FFmpeg decoders require after the data.
    if (av_new_packet(packet.get(), static_cast<int>(source.bytes.size())) < 0) {
      return frames;
    }
    std::memcpy(packet->data, source.bytes.data(), source.bytes.size());
    packet->pts = source.pts;
    packet->dts = source.dts;
    avcodec_send_packet(context.get(), packet.get());
    av_packet_unref(packet.get());
    receiveAll();
  }
  avcodec_send_packet(context.get(), nullptr);
  receiveAll();
  return frames;
}

// Expects two 8-bit 4:2:0 planar pictures of equal size, as the dimensions come from first alone.
// All three planes go into one mean: 64x48 gives 3072 + 768 + 768 = 4608 samples.
double psnr(const AVFrame& first, const AVFrame& second) {
  double squaredError = 0;
  size_t samples = 0;
  for (int plane = 0; plane < 3; ++plane) {
    const int width = plane == 0 ? first.width : (first.width + 1) / 2;
    const int height = plane == 0 ? first.height : (first.height + 1) / 2;
    for (int y = 0; y < height; ++y) {
      const uint8_t* a = first.data[plane] + static_cast<ptrdiff_t>(y) * first.linesize[plane];
      const uint8_t* b = second.data[plane] + static_cast<ptrdiff_t>(y) * second.linesize[plane];
      for (int x = 0; x < width; ++x) {
        const double difference = static_cast<double>(a[x]) - b[x];
        squaredError += difference * difference;
      }
      samples += static_cast<size_t>(width);
    }
  }
  // Identical pictures would lead to a division by zero below.
  if (squaredError == 0 || samples == 0) {
    return std::numeric_limits<double>::infinity();
  }
  // If every sample differs by 5, the mean squared error is 25 and the result about 34.2 dB.
  return 10.0 * std::log10(255.0 * 255.0 / (squaredError / static_cast<double>(samples)));
}
