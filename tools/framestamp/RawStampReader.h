#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "LatencyStats.h"

// Reads packed raw pictures of one format and size back to back from a descriptor (a pipe from another
// program, e.g. the ffmpeg command-line tool writing rawvideo), reads the frame stamp of each as it arrives
// and keeps the latency figures in the form vcam-capture reports them. Runs on the calling thread.
class RawStampReader {
 public:
  enum class Ending { EndOfInput, Seconds, Error };

  struct Result {
    uint64_t frames = 0;
    // Bytes of a last picture that the input ended inside of.
    size_t partialBytes = 0;
    double seconds = 0;  // first to last picture
    double fps = 0;
    Ending ending = Ending::Error;
    std::string error;
    LatencyStats latency;
  };

  // FFmpeg pixel format number (YUYV422, NV12, BGR24 or YUV420P) and size; rows without padding, NV12's
  // chroma after its luma.
  RawStampReader(int format, int width, int height);

  // Bytes of one picture; 0 for a format or size that cannot be read.
  size_t frameBytes() const { return m_frameBytes; }

  // Reads until the input ends, an error, or `seconds` (0: no limit) after the call.
  Result run(int fd, double seconds);

 private:
  void takePicture(Result* result);

  int m_format;
  int m_width;
  int m_height;
  size_t m_frameBytes = 0;
  std::vector<uint8_t> m_picture;
};

const char* rawStampEndingName(RawStampReader::Ending ending);
