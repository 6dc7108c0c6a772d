#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "AvFrames.h"

// An H.264 elementary stream (Annex B access units in decoding order) of a moving test pattern,
// encoded here with libx264 through libavcodec.
struct H264TestClip {
  struct Packet {
    std::vector<uint8_t> bytes;
    int64_t pts = 0;
    int64_t dts = 0;
  };
  struct Spec {
    int width = 320;
    int height = 240;
    int frames = 30;
    int bFrames = 0;
    const char* profile = "baseline";
    int64_t firstPts = 0;
    // libx264 options on top of the preset ("key=value:key=value"), or null.
    const char* x264Params = nullptr;
  };

  std::vector<Packet> packets;
  int frames = 0;

  // Empty (no packets) when libx264 is not available.
  static H264TestClip encode(const Spec& spec);
  // Another clip's packets appended (a stream that changes its picture size).
  void append(const H264TestClip& other);
};

// Every frame that the decoder gives for the clip, drained at the end. Empty when the decoder does not
// open; *openResult gets avcodec_open2's result.
std::vector<AvFramePtr> decodeClip(const AVCodec* decoder, const H264TestClip& clip, int* openResult = nullptr);

// Peak signal-to-noise ratio over the three planes of two 8-bit 4:2:0 frames of the same size; infinity
// for identical pictures.
double psnr(const AVFrame& first, const AVFrame& second);
