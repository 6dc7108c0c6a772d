#pragma once
#include "platform/rtc/Nimbra20.h"

// The calls of the real-time media library that the WebRTC wrapper makes, as a table of the library's
// own C functions, so that tests can put a scripted library in their place.
struct NimbraLibrary {
  int32_t (*checkMediaSupport)();
  int32_t (*setDebugTraceConfig)(const char* folder, const char* fileName, int32_t level, int32_t append);
  int64_t (*createConnection)(const NB_ConnectionConfig* config);
  int32_t (*registerIceCandidateCallback)(int64_t peerId, NB_IceCandidateCallback callback);
  int32_t (*registerIceStateCallback)(int64_t peerId, NB_IceStateCallback callback);
  int32_t (*registerErrorCallback)(int64_t peerId, NB_ErrorCallback callback);
  int32_t (*setVideoMaxFpsAndBitrate)(int64_t peerId, int32_t maxFps, int32_t bitrate);
  int32_t (*addVideoTrack)(int64_t peerId, int32_t flag);
  int32_t (*registerVideoDataCallback)(int64_t peerId, NB_VideoDataCallback callback);
  int32_t (*processSdp)(int64_t peerId, const char* offer, NB_AnswerCallback callback);
  int32_t (*addCandidate)(int64_t peerId, const char* candidate);
  int32_t (*closeConnection)(int64_t peerId);
  int64_t (*createRender)(const NB_RenderConfig* config);
  int32_t (*renderFrame)(int64_t renderId, NB_VideoFrame* frame);
  int32_t (*closeRender)(int64_t renderId);

  // The library the plug-in is linked with.
  static const NimbraLibrary& system();
  // Whether the linked library's connections can carry video here; asked once, then remembered. A
  // plug-in that cannot take WebRTC does not offer it to the phone.
  static bool mediaSupported();
};
