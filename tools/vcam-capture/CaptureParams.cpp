/*
 * Builds the two PipeWire parameters a capture stream sends: the format it asks for when it
 * connects, and the request for header metadata once a format is agreed. Both are written into the
 * caller's builder and the returned pods point into its memory, so that storage must outlive their
 * use.
 */
#include "CaptureParams.h"

#include <spa/buffer/meta.h>
#include <spa/param/format.h>
#include <spa/param/param.h>
#include <spa/param/video/format.h>
#include <spa/param/video/raw.h>

const spa_pod* CaptureParams::formatRequest(spa_pod_builder* builder, uint32_t spaFormat, uint32_t width,
                                            uint32_t height) {
  const spa_rectangle size{width, height};
  const spa_fraction rate{30, 1};
  const spa_fraction minRate{0, 1};
  const spa_fraction maxRate{1000, 1};
  // Format and size are single values, so this offer leaves nothing to choose there; only the rate
  // is a range, from 0/1 to 1000/1.
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(spaFormat),
      SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
      SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate)));
}

const spa_pod* CaptureParams::headerMeta(spa_pod_builder* builder) {
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
}
