// The library's C entry points. This first form has no media backend yet: no connection or renderer
// can be made, so a caller sees a clean failure at createConnection/createRender.
#include "platform/rtc/Nimbra20.h"

extern "C" {

int32_t checkMediaSupport(void) { return 0; }
int32_t setDebugTraceConfig(const char*, const char*, int32_t, int32_t) { return -1; }
int64_t createConnection(const NB_ConnectionConfig*) { return 0; }
int32_t registerIceCandidateCallback(int64_t, NB_IceCandidateCallback) { return -1; }
int32_t registerIceStateCallback(int64_t, NB_IceStateCallback) { return -1; }
int32_t registerErrorCallback(int64_t, NB_ErrorCallback) { return -1; }
int32_t setVideoMaxFpsAndBitrate(int64_t, int32_t, int32_t) { return -1; }
int32_t addVideoTrack(int64_t, int32_t) { return -1; }
int32_t registerVideoDataCallback(int64_t, NB_VideoDataCallback) { return -1; }
int32_t processSdp(int64_t, const char*, NB_AnswerCallback) { return -1; }
int32_t addCandidate(int64_t, const char*) { return -1; }
int32_t closeConnection(int64_t) { return -1; }
int64_t createRender(const NB_RenderConfig*) { return 0; }
int32_t renderFrame(int64_t, NB_VideoFrame*) { return -1; }
int32_t closeRender(int64_t) { return -1; }
}
