#pragma once
#include <cstdint>

#include "RenderTypes.h"

namespace platform::render {

// What the software render system answers and what it counts; tests script failures through it. Read and
// written on the window thread.
struct SoftwareRenderScript {
  bool failCreateSystem = false;
  bool hardwareVertexProcessing = true;
  bool failCreateDevice = false;
  int32_t cooperativeLevel = RenderResult::kOk;
  bool failTexture = false;
  bool failSurface = false;
  // Row pitch of textures and surfaces: the row's bytes rounded up to this.
  int32_t pitchAlignment = 256;

  int32_t systemsCreated = 0;
  int32_t devicesCreated = 0;
  int32_t devicesAlive = 0;
  int32_t texturesCreated = 0;
  int32_t surfacesCreated = 0;
  int32_t vertexBuffersCreated = 0;
  int32_t presents = 0;
};

}  // namespace platform::render
