#pragma once
#include <cstdint>

// States shared by the media pipeline, the WebRTC session and the window. The numbers cross component
// boundaries and appear in log lines, so they are fixed.

// The virtual camera's state as its component reports it (property 1). Any other value is passed on as
// it is and counts as not streaming.
enum _HARDWARE_STATE : int32_t {
  HW_STATE_IDLE = 0,       // nobody takes video; also the value when the state cannot be read
  HW_STATE_STREAMING = 2,  // an application takes video; the acceptable data is valid
};

// The state of a stream decoder or a WebRTC session.
enum IpCameraVideoDecoderState : int32_t {
  DECODER_STATE_IDLE = 0,      // created, not started
  DECODER_STATE_STARTING = 1,  // start accepted; opening the input or setting up the connection
  DECODER_STATE_RUNNING = 2,   // decoding packets, or ICE connected
  DECODER_STATE_STOPPED = 3,   // ended; the end reason says why
};

// Carried with every state report; END_REASON_NONE with STARTING and RUNNING. 5 is not used; the window
// also knows 7, which nothing in the pipeline reports.
enum IpCameraVideoDecoderEndReason : int32_t {
  END_REASON_NONE = 0,
  END_REASON_NO_MEMORY = 1,  // a frame or packet could not be allocated
  END_REASON_CODEC = 2,      // no decoder for the stream, or it did not open
  END_REASON_INPUT = 3,      // the input did not open, or has no stream information or no video stream
  END_REASON_READ = 4,       // reading a packet failed (end of stream, network error, time-out)
  END_REASON_STOPPED = 6,    // stopped on request
};
