#pragma once
#include <cstdint>

#include "Bitmap.h"
#include "RenderTypes.h"

namespace platform::render {

// Pixel work of the software paths. Every source is read through its own row distance (line size or
// pitch): rows are never assumed to be contiguous. Destinations are clipped to the bitmap.

// One limited-range BT.601 sample as opaque 0xAARRGGBB.
uint32_t yuvToArgb(int32_t y, int32_t u, int32_t v);

// A BGR24 picture (w x h, rows lineSize bytes apart) stretched onto `to` with nearest sampling (the
// colour-on-colour stretch: no blending).
void stretchBgr24(const uint8_t* src, int32_t lineSize, int32_t width, int32_t height, Bitmap& dst, const Rect& to);

// A YUY2 or NV12 picture (NV12's chroma at bits + pitch x height) stretched onto `to`, nearest sampling.
void stretchYuv(SurfaceFormat format, const uint8_t* bits, int32_t pitch, int32_t width, int32_t height, Bitmap& dst,
                const Rect& to);
// An NV12 picture whose two planes lie apart, each with its own pitch, stretched onto `to`, nearest sampling.
void stretchNv12(const uint8_t* luma, int32_t lumaPitch, const uint8_t* chroma, int32_t chromaPitch, int32_t width,
                 int32_t height, Bitmap& dst, const Rect& to);

// A BGRA image stretched onto `to` without keeping its aspect ratio, bilinear, blended over dst by its alpha.
void drawImage(const uint8_t* bgra, int32_t stride, int32_t width, int32_t height, Bitmap& dst, const Rect& to);

}  // namespace platform::render
