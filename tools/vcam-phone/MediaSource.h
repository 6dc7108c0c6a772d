#pragma once
#include <memory>
#include <string>

#include "FfmpegPointers.h"

struct SwsContext;

namespace vcamphone {

// Pictures from a video file (played in a loop) or from a V4L2 camera of this machine, decoded by
// libavcodec and fitted into the stream's size with black bars so that the aspect stays right. Used by
// the streaming thread only.
class MediaSource {
 public:
  // "file:PATH" or "v4l2:DEVICE" (for example v4l2:/dev/video0). Null with *error set when it cannot
  // be opened or holds no video. The top `reservedTop` rows are left black (the frame stamp goes there,
  // so that it covers none of the picture).
  static std::unique_ptr<MediaSource> open(const std::string& spec, int width, int height, std::string* error,
                                           int reservedTop = 0);
  // The rows a stamped stream keeps free above the picture, at this width.
  static int stampRows(int width);
  ~MediaSource();
  MediaSource(const MediaSource&) = delete;
  MediaSource& operator=(const MediaSource&) = delete;

  // Fills the YUV420P frame (of the stream's size) with the next picture; false when none comes.
  bool next(AVFrame* yuv420p);

 private:
  struct InputDeleter {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
  };
  MediaSource() = default;
  bool readDecoded();
  bool rewind();

  std::unique_ptr<AVFormatContext, InputDeleter> m_input;
  CodecContextPtr m_decoder;
  PacketPtr m_packet;
  FramePtr m_decoded;
  FramePtr m_fitted;  // the picture at its fitted size, before it goes between the bars
  SwsContext* m_scaler = nullptr;
  int m_streamIndex = -1;
  int m_width = 0;
  int m_height = 0;
  int m_reservedTop = 0;
  bool m_loop = false;  // files loop; a camera that ends has ended
};

}  // namespace vcamphone
