/* The real-time media library: WebRTC receive connections (SDP offer in, answer and ICE candidates out),
 * decoding of the received video, a preview renderer that draws into a window, and a trace file.
 *
 * Handles are signed 64-bit numbers, 0 meaning none. Texts are NUL-terminated byte strings owned by the
 * caller; the library copies what it keeps. Every function may be called from any thread. Callbacks come
 * on threads of the library; after closeConnection(peer) returns, no callback for that peer comes and
 * none is running.
 *
 * ICE connection states, as given to the state callback: 0 new, 1 checking, 2 connected, 3 completed,
 * 4 failed, 5 disconnected, 6 closed. A connection that cannot go on (see NB_Error) reports 4 once, after
 * its error callback, and nothing more until it is closed. */
#ifndef PLATFORM_RTC_NIMBRA20_H
#define PLATFORM_RTC_NIMBRA20_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define NIMBRA_API __attribute__((visibility("default")))
#else
#define NIMBRA_API
#endif

#ifdef __cplusplus
extern "C" {
#define NIMBRA_STATIC_ASSERT static_assert
#else
#define NIMBRA_STATIC_ASSERT _Static_assert
#endif

enum NB_IceConnectionState {
  NB_ICE_NEW = 0,
  NB_ICE_CHECKING = 1,
  NB_ICE_CONNECTED = 2,
  NB_ICE_COMPLETED = 3,
  NB_ICE_FAILED = 4,
  NB_ICE_DISCONNECTED = 5,
  NB_ICE_CLOSED = 6,
};

/* Why a connection cannot go on (error callback). */
enum NB_Error {
  NB_ERROR_NONE = 0,
  /* Gathering ended without a local candidate: the local UDP port is taken or unusable. */
  NB_ERROR_NO_LOCAL_CANDIDATE = 1,
  /* The offer could not be taken as the remote description, or carries no video at all. */
  NB_ERROR_BAD_OFFER = 2,
  /* The offer's video is in no codec that this library decodes. */
  NB_ERROR_NO_DECODABLE_VIDEO = 3,
  /* ICE did not reach connected within 10 s of the offer, or failed. */
  NB_ERROR_ICE_TIMEOUT = 4,
  /* The media path broke after it ran (transport, DTLS or decoder error). */
  NB_ERROR_STREAM = 5,
};

/* The connection's parameters, 40 bytes. */
typedef struct NB_ConnectionConfig {
  uint64_t reserved0;
  uint32_t reserved8;
  /* The one local UDP port for ICE (bundle and rtcp-mux: one component); 0 or less: any free port. */
  int32_t localUdpPort;
  uint64_t reserved16;
  /* A scratch area of the caller; the library never reads it. */
  void* scratch;
  uint64_t reserved32;
} NB_ConnectionConfig;

/* The preview renderer's parameters. */
typedef struct NB_RenderConfig {
  /* The window (platform window handle) that the renderer draws into. */
  uint64_t window;
  /* 1: scale the picture into the window keeping its aspect ratio. */
  int32_t mode;
  int32_t reserved12;
} NB_RenderConfig;

/* Texture formats, numbered as the graphics systems' format enumerations number them. */
enum NB_TextureFormat {
  NB_TEXTURE_FORMAT_NV12 = 103,
};

typedef struct NB_Texture2DDesc {
  uint32_t width;
  uint32_t height;
  /* An NB_TextureFormat. */
  uint32_t format;
  uint32_t reserved12;
} NB_Texture2DDesc;

/* A decoded picture in system memory, valid during the video-data callback only. NV12: plane 0 holds
 * height rows of width luma bytes, plane 1 holds height/2 (rounded up) rows of interleaved U,V pairs;
 * rows are pitch bytes apart (pitch >= the row's bytes). */
typedef struct NB_Texture2D {
  NB_Texture2DDesc desc;
  const uint8_t* planes[2];
  uint32_t pitches[2];
} NB_Texture2D;

/* The device a texture belongs to; immediateContext is non-null while the device can be read. */
typedef struct NB_Device {
  const void* immediateContext;
} NB_Device;

typedef struct NB_TextureRecord {
  NB_Device* device;     /* offset 0 */
  NB_Texture2D* texture; /* offset 8 */
} NB_TextureRecord;

typedef struct NB_VideoBuffer {
  uint32_t width;
  uint32_t height;
  uint64_t reserved8;
  NB_TextureRecord* textureRecord; /* offset 16 */
} NB_VideoBuffer;

/* One received video frame; it and everything it points to belong to the library. */
typedef struct NB_VideoFrame {
  /* Monotonic time (CLOCK_MONOTONIC, microseconds) at which the picture left the decoder. */
  int64_t timestampUs;
  /* Counts the connection's decoded pictures from 1. */
  uint64_t frameNumber;
  /* The stream's RTP timestamp (90 kHz). */
  uint32_t rtpTimestamp;
  uint32_t reserved20;
  NB_VideoBuffer* buffer; /* offset 24 */
} NB_VideoFrame;

NIMBRA_STATIC_ASSERT(sizeof(NB_ConnectionConfig) == 40, "the connection record is 40 bytes");
NIMBRA_STATIC_ASSERT(offsetof(NB_ConnectionConfig, localUdpPort) == 12, "port at 12");
NIMBRA_STATIC_ASSERT(offsetof(NB_ConnectionConfig, scratch) == 24, "scratch at 24");
NIMBRA_STATIC_ASSERT(offsetof(NB_RenderConfig, mode) == 8, "mode at 8");
NIMBRA_STATIC_ASSERT(offsetof(NB_VideoFrame, buffer) == 24, "buffer at 24");
NIMBRA_STATIC_ASSERT(offsetof(NB_VideoBuffer, textureRecord) == 16, "texture record at 16");
NIMBRA_STATIC_ASSERT(offsetof(NB_TextureRecord, texture) == 8, "texture at 8");

/* Callbacks: the result is the callback's own (0 when it knew the peer); the library ignores it, except
 * that it logs a non-zero one in its trace. */
typedef int32_t (*NB_AnswerCallback)(int64_t peerId, const char* answer);
/* One local ICE candidate as an SDP attribute value ("candidate:..."), for media line 0 (bundled). */
typedef int32_t (*NB_IceCandidateCallback)(int64_t peerId, const char* candidate);
typedef int32_t (*NB_IceStateCallback)(int64_t peerId, int32_t iceConnectionState);
typedef int32_t (*NB_VideoDataCallback)(int64_t peerId, NB_VideoFrame* frame);
/* error: an NB_Error; text: a short explanation for the log. */
typedef int32_t (*NB_ErrorCallback)(int64_t peerId, int32_t error, const char* text);

/* Results of the int32_t functions below: 0 done, -1 refused (unknown handle, missing argument). */

/* Traces of every connection opened afterwards go to the file fileName in folder (which must exist).
 * level: 0 traces everything, higher numbers only warnings (1) or errors (2 and up); append: 1 appends
 * to the file, 0 starts it anew. A null or empty folder stops tracing. */
NIMBRA_API int32_t setDebugTraceConfig(const char* folder, const char* fileName, int32_t level, int32_t append);

/* 1 when connections can carry video here: the media system and every element a connection needs
 * (ICE, DTLS/SRTP, depayloaders, at least an H.264 decoder) are present; 0 otherwise. A caller that
 * advertises WebRTC to a peer asks this first. Cheap after the first call. */
NIMBRA_API int32_t checkMediaSupport(void);

/* A new connection, or 0 on failure (no media system, bad record). */
NIMBRA_API int64_t createConnection(const NB_ConnectionConfig* config);
NIMBRA_API int32_t registerIceCandidateCallback(int64_t peerId, NB_IceCandidateCallback callback);
NIMBRA_API int32_t registerIceStateCallback(int64_t peerId, NB_IceStateCallback callback);
NIMBRA_API int32_t registerErrorCallback(int64_t peerId, NB_ErrorCallback callback);
NIMBRA_API int32_t setVideoMaxFpsAndBitrate(int64_t peerId, int32_t maxFps, int32_t bitrate);
/* Receive video (flag 1). */
NIMBRA_API int32_t addVideoTrack(int64_t peerId, int32_t flag);
NIMBRA_API int32_t registerVideoDataCallback(int64_t peerId, NB_VideoDataCallback callback);
/* Takes the offer as the remote description; the answer comes through callback (once). */
NIMBRA_API int32_t processSdp(int64_t peerId, const char* offer, NB_AnswerCallback callback);
/* One remote candidate: "candidate:..." or "a=candidate:..."; an empty text (end of candidates) is
 * ignored. Candidates given before processSdp wait for it. */
NIMBRA_API int32_t addCandidate(int64_t peerId, const char* candidate);
NIMBRA_API int32_t closeConnection(int64_t peerId);

/* A preview renderer that draws into config->window, or 0 on failure. */
NIMBRA_API int64_t createRender(const NB_RenderConfig* config);
/* Draws a frame received in a video-data callback; 0 on success. */
NIMBRA_API int32_t renderFrame(int64_t renderId, NB_VideoFrame* frame);
NIMBRA_API int32_t closeRender(int64_t renderId);

#ifdef __cplusplus
}
#endif

#endif
