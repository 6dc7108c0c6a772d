#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
}

// A decoder of our own must be described to libavcodec in libavcodec's internal decoder layout, which
// is not public and changes between releases. This layout was taken from the 59.37.100 release
// (Debian 12); any other release must not build against it.
#if LIBAVCODEC_VERSION_MAJOR != 59 || LIBAVCODEC_VERSION_MINOR != 37 || LIBAVCODEC_VERSION_MICRO != 100
#error "FFmpegDecoderRecord mirrors libavcodec 59.37.100's internal decoder layout; check it against this release"
#endif

// libavcodec's internal decoder description, field for field (x86_64). Only decoders with the plain
// decode callback (packet in, at most one frame out) are described with it.
struct FFmpegDecoderRecord {
  using DecodeFunction = int (*)(AVCodecContext* context, AVFrame* frame, int* gotFrame, AVPacket* packet);

  // Callback kinds in the top 3 bits of the word after the public part.
  static constexpr uint32_t kCallbackDecode = 0;
  static constexpr uint32_t kCallbackReceiveFrame = 2;
  static constexpr uint32_t kCallbackFirstEncoder = 3;
  static constexpr uint32_t kCallbackLastEncoder = 5;
  static constexpr int kCallbackShift = 29;
  // Bytes of the per-frame decode data that libavcodec expects as a direct-rendering frame's private
  // reference.
  static constexpr size_t kFrameDecodeDataSize = 40;

  AVCodec codec;
  uint32_t internalCapabilitiesAndCallbackType;  // low 29 bits capabilities, high 3 bits callback kind
  int privateDataSize;
  int (*updateThreadContext)(AVCodecContext* destination, const AVCodecContext* source);
  int (*updateThreadContextForUser)(AVCodecContext* destination, const AVCodecContext* source);
  const void* defaults;
  void (*initStaticData)(FFmpegDecoderRecord* record);
  int (*init)(AVCodecContext* context);
  DecodeFunction decode;  // first member of the callback union
  int (*close)(AVCodecContext* context);
  void (*flush)(AVCodecContext* context);
  const char* bitstreamFilters;
  const void* const* hardwareConfigs;
  const uint32_t* codecTags;

  // True when the libavcodec loaded in this process is the one the layout was taken from, and its
  // built-in codecs read sensibly through the layout (every decoder with a decoder callback kind, every
  // encoder with an encoder kind). Otherwise false, with the reason.
  static bool checkLoadedLibrary(std::string* reason);
};

static_assert(sizeof(AVCodec) == 104, "public codec description of libavcodec 59.37.100");
static_assert(offsetof(FFmpegDecoderRecord, internalCapabilitiesAndCallbackType) == 104);
static_assert(offsetof(FFmpegDecoderRecord, privateDataSize) == 108);
static_assert(offsetof(FFmpegDecoderRecord, updateThreadContext) == 112);
static_assert(offsetof(FFmpegDecoderRecord, updateThreadContextForUser) == 120);
static_assert(offsetof(FFmpegDecoderRecord, defaults) == 128);
static_assert(offsetof(FFmpegDecoderRecord, initStaticData) == 136);
static_assert(offsetof(FFmpegDecoderRecord, init) == 144);
static_assert(offsetof(FFmpegDecoderRecord, decode) == 152);
static_assert(offsetof(FFmpegDecoderRecord, close) == 160);
static_assert(offsetof(FFmpegDecoderRecord, flush) == 168);
static_assert(offsetof(FFmpegDecoderRecord, bitstreamFilters) == 176);
static_assert(offsetof(FFmpegDecoderRecord, hardwareConfigs) == 184);
static_assert(offsetof(FFmpegDecoderRecord, codecTags) == 192);
static_assert(sizeof(FFmpegDecoderRecord) == 200);
