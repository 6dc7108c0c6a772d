#pragma once
// Owning types for the FFmpeg objects that tests and benchmarks make, and a frame with its own buffers.
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

struct AvFrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct AvCodecContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct AvPacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameDeleter>;
using AvCodecContextPtr = std::unique_ptr<AVCodecContext, AvCodecContextDeleter>;
using AvPacketPtr = std::unique_ptr<AVPacket, AvPacketDeleter>;

// A frame of the size and format with freshly allocated planes (contents undefined); null when FFmpeg
// cannot allocate them.
inline AvFramePtr makeAvFrame(int width, int height, AVPixelFormat format) {
  AvFramePtr frame(av_frame_alloc());
  if (!frame) {
    return nullptr;
  }
  frame->width = width;
  frame->height = height;
  frame->format = format;
  if (av_frame_get_buffer(frame.get(), 0) < 0) {
    return nullptr;
  }
  return frame;
}
