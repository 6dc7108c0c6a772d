#pragma once
#include <spa/pod/builder.h>

#include <cstdint>

// What a camera consumer offers when it connects: one raw video format (SPA_VIDEO_FORMAT_*) at one size
// and any rate (30 fps preferred); and, once the format is agreed, the buffer header it wants, whose
// sequence numbers show the pictures that never arrived. Built into the caller's pod builder.
class CaptureParams {
 public:
  static const spa_pod* formatRequest(spa_pod_builder* builder, uint32_t spaFormat, uint32_t width, uint32_t height);
  static const spa_pod* headerMeta(spa_pod_builder* builder);
};
