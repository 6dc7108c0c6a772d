#pragma once
#include <cstdint>

// A session's status. Every change is reported with a 32-bit code; for STOPPED the code is the stop reason.
// Value 2 is not used.
enum VideoSrcServerStatus : int32_t {
  VIDEO_SRC_SER_STATUS_NONE = 0,              // just created
  VIDEO_SRC_SER_STATUS_HANDSHAKING = 1,       // our handshake is out, waiting for the phone's answer
  VIDEO_SRC_SER_STATUS_CONNECTED = 3,         // handshake complete, waiting for the phone's stream
  VIDEO_SRC_SER_STATUS_HANDSHAKE_FAILED = 4,  // no common protocol version
  VIDEO_SRC_SER_STATUS_STREAM_STARTING = 5,   // the phone announced its stream; the engine is being started
  VIDEO_SRC_SER_STATUS_STREAMING = 6,         // the stream is being decoded
  VIDEO_SRC_SER_STATUS_STOPPED = 7,           // ended; the owner lets the session go
  VIDEO_SRC_SER_STATUS_PAUSING = 8,           // we asked the phone to pause
  VIDEO_SRC_SER_STATUS_PAUSED = 9,            // the stream has stopped after a pause request
  VIDEO_SRC_SER_STATUS_RESUMING = 10,         // we asked the phone to resume and wait for its stream
};

// Stop reasons besides 0 (user, host, phone's Stop, heartbeat loss) and the phone's own error codes.
enum VideoSrcServerStopReason : int32_t {
  VIDEO_SRC_SER_STOP_REASON_NONE = 0,
  VIDEO_SRC_SER_STOP_REASON_DECODER_END = 65533,
  VIDEO_SRC_SER_STOP_REASON_TIMEOUT = 65534,
  VIDEO_SRC_SER_STOP_REASON_LOCAL_FAILURE = 65535,  // invalid stream description or a host service error
};
