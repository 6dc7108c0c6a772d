// vcam-capture's reading of a camera's offer, on entries of the forms other cameras use (enumerations and
// ranges) and on an entry that lies about its sizes.
#include <gtest/gtest.h>
#include <spa/param/format.h>
#include <spa/param/video/format.h>
#include <spa/param/video/raw.h>
#include <spa/pod/builder.h>

#include <cstring>
#include <vector>

#include "CameraOffer.h"

namespace {

// NV12 or I420 (NV12 the default) from 16x16 to 1920x1080; BGR at 1280x720 or 640x480.
CameraOffer rangeAndEnumOffer() {
  uint8_t storage[1024];
  CameraOffer offer;
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
  const spa_rectangle preferred{1280, 720};
  const spa_rectangle smallest{16, 16};
  const spa_rectangle largest{1920, 1080};
  offer.add(static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_NV12, SPA_VIDEO_FORMAT_NV12, SPA_VIDEO_FORMAT_I420),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&preferred, &smallest, &largest))));
  builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
  const spa_rectangle vga{640, 480};
  offer.add(static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_Id(SPA_VIDEO_FORMAT_BGR), SPA_FORMAT_VIDEO_size,
      SPA_POD_CHOICE_ENUM_Rectangle(3, &preferred, &preferred, &vga))));
  return offer;
}

}  // namespace

TEST(CameraOffer, JudgesEnumerationsAndRangesAndSaysWhatIsOffered) {
  const CameraOffer offer = rangeAndEnumOffer();
  struct Case {
    uint32_t format;
    uint32_t width;
    uint32_t height;
    bool taken;
  };
  const Case cases[] = {
      {SPA_VIDEO_FORMAT_I420, 1920, 1080, true},   // a range's end
      {SPA_VIDEO_FORMAT_NV12, 16, 16, true},       // its other end
      {SPA_VIDEO_FORMAT_NV12, 1921, 1080, false},  // just past it
      {SPA_VIDEO_FORMAT_I420, 8, 720, false},
      {SPA_VIDEO_FORMAT_BGR, 640, 480, true},  // an enumeration's alternative
      {SPA_VIDEO_FORMAT_BGR, 800, 600, false},
      {SPA_VIDEO_FORMAT_YUY2, 640, 480, false},  // a format nobody offers
  };
  for (const Case& c : cases) {
    EXPECT_EQ(offer.takes(c.format, c.width, c.height), c.taken) << c.format << " " << c.width << "x" << c.height;
  }
  EXPECT_EQ(offer.describe(), "NV12/I420 at 16x16 to 1920x1080 and BGR at 1280x720, 640x480");
}

TEST(CameraOffer, LeavesOutAnEntryWhoseValuesLieAboutTheirSize) {
  uint8_t storage[256];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
  const spa_rectangle size{1280, 720};
  auto* entry = static_cast<spa_pod*>(spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
                                                                 SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size)));
  CameraOffer whole;
  whole.add(entry);
  EXPECT_TRUE(whole.takes(SPA_VIDEO_FORMAT_YUY2, 1280, 720));
  // The size's value claims 4 bytes, half a rectangle: read as one, it would take bytes that are not its own.
  auto* prop = static_cast<spa_pod_prop*>(SPA_PTROFF(SPA_POD_BODY(entry), sizeof(spa_pod_object_body), void));
  ASSERT_EQ(prop->key, SPA_FORMAT_VIDEO_size);
  prop->value.size = 4;
  CameraOffer lying;
  lying.add(entry);
  EXPECT_TRUE(lying.empty());
  EXPECT_EQ(lying.describe(), "nothing this tool can read");
}
