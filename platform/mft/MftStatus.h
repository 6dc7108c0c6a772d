#pragma once
#include <cstdint>

namespace platform::mft {

// Result of a decoder-transform call: 0 is success; every failure has the top bit set, so a log line
// can print any result as one 32-bit hex code. Need-more-input and stream-change are results, not
// errors, of processOutput.
enum MftStatus : uint32_t {
  MFT_OK = 0,
  MFT_E_FAIL = 0x80F10001,
  MFT_E_INVALID_ARGUMENT = 0x80F10002,
  MFT_E_OUT_OF_MEMORY = 0x80F10003,
  MFT_E_NO_MORE_TYPES = 0x80F10004,
  MFT_E_TYPE_NOT_SET = 0x80F10005,
  MFT_E_INVALID_TYPE = 0x80F10006,
  MFT_E_NOT_ACCEPTING = 0x80F10007,
  MFT_E_NEED_MORE_INPUT = 0x80F10008,
  MFT_E_STREAM_CHANGE = 0x80F10009,
  MFT_E_BUFFER_TOO_SMALL = 0x80F1000A,
  MFT_E_DECODE_ERROR = 0x80F1000B,
  MFT_E_ATTRIBUTE_NOT_FOUND = 0x80F1000C,
  MFT_E_NOT_STARTED = 0x80F1000D,
};

inline uint32_t mftCode(MftStatus status) { return static_cast<uint32_t>(status); }

}  // namespace platform::mft
