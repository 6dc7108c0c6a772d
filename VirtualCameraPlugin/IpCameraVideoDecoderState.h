#pragma once
#include <cstdint>

// The state of a stream (the RTP/SRTP decoder or the WebRTC session) as reported to the engine and the
// window. The numbers cross interfaces and are fixed.
enum IpCameraVideoDecoderState : int32_t {
  DECODER_STATE_IDLE = 0,      // created, not started
  DECODER_STATE_STARTING = 1,  // start accepted; input being opened or connection being set up
  DECODER_STATE_RUNNING = 2,   // decoding packets, or ICE connected
  DECODER_STATE_STOPPED = 3,   // ended; the end reason says why
};

// Carried with every state report; END_REASON_NONE with the starting and running states.
enum IpCameraVideoDecoderEndReason : int32_t {
  END_REASON_NONE = 0,
  END_REASON_NO_MEMORY = 1,  // a frame or packet could not be allocated
  END_REASON_CODEC = 2,      // no decoder for the stream, or the decoder did not open
  END_REASON_INPUT = 3,      // the input did not open, or it has no stream information or no video stream
  END_REASON_READ = 4,       // reading a packet failed (end of stream, network error, time-out)
  END_REASON_STOPPED = 6,    // stopped on request
  // The stream cannot go on: a WebRTC session that cannot connect or decode, or packets that gave no
  // picture for a while (parameter sets the decoder cannot use, a codec it cannot decode).
  END_REASON_STREAM_END = 7,
};
