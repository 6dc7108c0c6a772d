#pragma once
#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/mft/MftStatus.h"

struct MfH264DecContext;

// The H.264 decoder transform wrapped as an FFmpeg decoder, "MfH264Decoder", so that the stream
// decoder runs one decoding loop for every path: it opens the record with avcodec_alloc_context3 and
// avcodec_open2, then sends packets and receives frames with the ordinary FFmpeg calls. The transform
// runs in low-latency mode, takes one packet per call and gives at most one IYUV picture, which it
// writes straight into a frame from the context's own buffer allocator (direct rendering); a transform
// that cannot fills its output sample, which is then copied into the frame.
// libavcodec calls the three callbacks on the decoding thread only; the record itself is read-only.
class MfH264Dec {
 public:
  // The decoder record. Null when the libavcodec loaded in this process is not the release the record
  // is laid out for or does not open it (checked once, at first use, and logged).
  static const AVCodec* codec();
  // Opens and drains a context on the record with libavcodec, without the decoder library behind it:
  // proves that this libavcodec takes the record. False with the failing call and its error.
  static bool checkRecordOpens(std::string* reason);

  static int mf_init(AVCodecContext* context);
  // Feeds one packet (an empty one at the end of the stream) and fills at most one frame. Returns the
  // packet's size, or a negative value on failure.
  static int mf_decompress(AVCodecContext* context, AVFrame* frame, int* gotFrame, AVPacket* packet);
  static int mf_close(AVCodecContext* context);

  // Bytes of private data libavcodec allocates (zero-filled) for each context.
  static constexpr int kPrivateDataSize = 128;

 private:
  static bool initTransform(MfH264DecContext* context);
  static platform::mft::MftStatus mf_find_output_type(MfH264DecContext* context);
  static platform::mft::MftStatus mf_create_output_sample(MfH264DecContext* context);
  static int onStreamChange(MfH264DecContext* context, int packetSize);
  static int deliverPicture(AVCodecContext* avctx, MfH264DecContext* context, AVFrame* frame, int* gotFrame,
                            int packetSize, bool pictureInFrame);
  static int applyPictureSize(AVCodecContext* avctx, const MfH264DecContext* context);
  // The frame at the context's size from the caller's allocator; one already at that size is kept.
  static int prepareFrame(AVCodecContext* avctx, const MfH264DecContext* context, AVFrame* frame);
  static int getBuffer(AVCodecContext* avctx, AVFrame* frame);
  class FrameTarget;
};
