/*
 * Checks at run time that the loaded libavcodec fits the record layout this program was built
 * with. The version must match exactly; then each listed codec is read at the assumed offsets and
 * tested for plausible values. The first mismatch ends the check.
 */
#include "FFmpegDecoderRecord.h"

#include <cstring>

bool FFmpegDecoderRecord::checkLoadedLibrary(std::string* reason) {
  const unsigned loaded = avcodec_version();
  // The #error in the header sees only the build's headers, while a shared library is chosen at
  // load time. The number packs major, minor and micro: 59.37.100 is 0x3B2564.
  if (loaded != LIBAVCODEC_VERSION_INT) {
    if (reason != nullptr) {
      *reason = "libavcodec " + std::to_string(loaded >> 16) + "." + std::to_string((loaded >> 8) & 0xFF) + "." +
                std::to_string(loaded & 0xFF) + " is loaded, the decoder record is laid out for " +
                AV_STRINGIFY(LIBAVCODEC_VERSION);
    }
    return false;
  }
  void* iterator = nullptr;
  int checked = 0;
  while (const AVCodec* codec = av_codec_iterate(&iterator)) {
    // Read through bytes: the built-in records are libavcodec's, not ours.
    const char* bytes = reinterpret_cast<const char*>(codec);
    uint32_t word = 0;
    int privateSize = 0;
    DecodeFunction decode = nullptr;
    std::memcpy(&word, bytes + offsetof(FFmpegDecoderRecord, internalCapabilitiesAndCallbackType), sizeof(word));
    std::memcpy(&privateSize, bytes + offsetof(FFmpegDecoderRecord, privateDataSize), sizeof(privateSize));
    std::memcpy(&decode, bytes + offsetof(FFmpegDecoderRecord, decode), sizeof(decode));
    // The top three bits give 0 to 7: 0x60000000 >> 29 is 3, an encoder kind. Kinds 6 and 7 fit
    // neither range.
    const uint32_t kind = word >> kCallbackShift;
    const bool decoderKind = kind <= kCallbackReceiveFrame;
    const bool encoderKind = kind >= kCallbackFirstEncoder && kind <= kCallbackLastEncoder;
    const char* problem = nullptr;
    if (av_codec_is_decoder(codec) && !decoderKind) {
      problem = "a decoder reads an encoder's callback kind";
    } else if (av_codec_is_encoder(codec) && !encoderKind) {
      problem = "an encoder reads a decoder's callback kind";
    } else if (kind == kCallbackDecode && decode == nullptr) {
      problem = "a decoder reads no decode callback";
    } else if (privateSize < 0 || privateSize > (1 << 30)) {
      problem = "the private data size is implausible";
    }
    if (problem != nullptr) {
      if (reason != nullptr) {
        *reason = std::string("decoder record layout does not fit codec ") + (codec->name ? codec->name : "?") + ": " +
                  problem;
      }
      return false;
    }
    ++checked;
  }
  // An empty list would have verified nothing, so it must not pass.
  if (checked == 0) {
    if (reason != nullptr) {
      *reason = "libavcodec lists no codecs";
    }
    return false;
  }
  return true;
}
