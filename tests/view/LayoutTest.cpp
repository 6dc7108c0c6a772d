/*
 * Checks where the camera preview lands inside the window and what is painted there. The window
 * tests share one table of sizes with expected scales and rectangles. They build a view through
 * the fixture, resize it, then compare the placed control or captured pixels with the table. Cases
 * that need a new view call the fixture's TearDown and SetUp themselves before makeView. The last
 * test needs no window and checks only the arithmetic that fits a picture into an area.
 */
#include <gtest/gtest.h>

#include "IpCameraVideoDecoder.h"
#include "PluginHostContext.h"
#include "ViewFixture.h"
#include "platform/window/HostImage.h"
#include "support/PreviewFrames.h"

namespace {

using platform::Rect;

struct LayoutCase {
  int32_t width, height;
  // The smaller of width / 576 and height / 324. It is compared exactly, so the table rounds
  // inexact ratios through float before widening them to double.
  double scale;
  // Right and bottom are exclusive: 285..994 is 709 pixels wide.
  Rect preview;
};
// The reference size, its double, a wide window whose band truncates to 399 pixels, and a tall one.
const LayoutCase kLayoutCases[] = {
    {1152, 648, 2.0, {0, 0, 1152, 648}},
    {576, 324, 1.0, {0, 0, 576, 324}},
    {1280, 400, static_cast<double>(static_cast<float>(400.0 / 324.0)), {285, 0, 994, 399}},
    {800, 600, static_cast<double>(static_cast<float>(800.0 / 576.0)), {1, 0, 799, 449}},
};

}  // namespace

using ViewLayout = ViewFixture;

TEST_F(ViewLayout, PreviewFollowsEveryWindowSize) {
  // At creation from the parent's size, then through size messages in both directions.
  for (const LayoutCase& c : kLayoutCases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    // The band height is cut to whole pixels before the width is derived. For 1280 x 400 the
    // scaled height comes out just under 400 and becomes 399; 399 * 16 / 9 gives 709, and (1280 -
    // 709) / 2 gives a left edge of 285.
    EXPECT_EQ(VCameraView::computePreviewRect(c.width, 0, static_cast<int32_t>(324 * c.scale)), c.preview);
    ViewFixture::TearDown();
    ViewFixture::SetUp();
    VCameraView& view = makeView(c.width, c.height);
    EXPECT_EQ(view.totalScale(), c.scale);
    EXPECT_EQ(view.previewRect(), c.preview);
    Rect placed;
    ASSERT_TRUE(m_windows->getWindowRect(view.preview().window(), &placed));
    EXPECT_EQ(placed, c.preview);
  }
  // These resizes reuse the last view built above, so anything kept from a previous size would
  // show up as a wrong rectangle.
  for (int round = 0; round < 2; ++round) {
    for (const LayoutCase& c : kLayoutCases) {
      SCOPED_TRACE(testing::Message() << "resized to " << c.width << "x" << c.height);
      resize(c.width, c.height);
      EXPECT_EQ(m_view->totalScale(), c.scale);
      Rect placed;
      ASSERT_TRUE(m_windows->getWindowRect(m_view->preview().window(), &placed));
      EXPECT_EQ(placed, c.preview);
    }
  }
}

TEST_F(ViewLayout, RightToLeftMirrorsThePreviewOnScreen) {
  // 1280 x 400 puts the preview at 285..994: mirrored it shows at 286..995.
  struct Case {
    const char* locale;
    int32_t firstColumn;
  };
  for (const Case& c : {Case{"C", 285}, Case{"he_IL.UTF-8", 286}}) {
    SCOPED_TRACE(c.locale);
    ViewFixture::TearDown();
    ViewFixture::SetUp();
    // Must be in place before makeView, so that the view is created under this locale.
    ScopedEnv locale("LC_ALL", c.locale);
    VCameraView& view = makeView(1280, 400);
    // The view's own rectangle stays unmirrored in both locales; only the placement on screen
    // changes, to 1280 - 994 = 286.
    EXPECT_EQ(view.previewRect(), (Rect{285, 0, 994, 399}));
    platform::HeadlessWindowSystem::Placement placement;
    ASSERT_TRUE(m_windows->placement(view.preview().window(), &placement));
    EXPECT_EQ(placement.rect, (Rect{c.firstColumn, 0, c.firstColumn + 709, 399}));
    // The placeholder background shows exactly there.
    const platform::render::Bitmap shot = capture();
    // Four probes, one on each side of both edges, pin the control to exact columns.
    EXPECT_NE(shot.pixel(c.firstColumn - 1, 10), CXImageView::kBackground);
    EXPECT_EQ(shot.pixel(c.firstColumn, 10), CXImageView::kBackground);
    EXPECT_EQ(shot.pixel(c.firstColumn + 708, 10), CXImageView::kBackground);
    EXPECT_NE(shot.pixel(c.firstColumn + 709, 10), CXImageView::kBackground);
  }
}

namespace {
// A 2 x 1 host image: opaque red on the left, half-transparent blue on the right.
platform::HostImage* makePlaceholder(int32_t image, int32_t flag) {
  // Any other request gets no image, which the test's null check would then report.
  if (image != VCameraView::kPlaceholderImage || flag != 1) {
    return nullptr;
  }
  // Four bytes a pixel in the order blue, green, red, alpha.
  return new platform::MemoryHostImage(2, 1, {0, 0, 255, 255, 255, 0, 0, 128});
}
}  // namespace

TEST_F(ViewLayout, PlaceholderIsStretchedOverTheControlAndRepaintedAfterResize) {
  setHostContext(std::make_unique<PluginHostContext>(std::array<void*, 7>{
      nullptr, nullptr, reinterpret_cast<void*>(&makePlaceholder), nullptr, nullptr, nullptr, nullptr}));
  VCameraView& view = makeView(576, 324);
  // The context is needed only while the view is created; the later repaints must manage with the
  // image already held.
  setHostContext(nullptr);
  ASSERT_NE(view.preview().image(), nullptr);
  // Blue at half alpha over RGB(25, 28, 30).
  const uint32_t blended = 0xFF000000u | ((25 * 127 + 127) / 255) << 16 | ((28 * 127 + 127) / 255) << 8 |
                           ((255 * 128 + 30 * 127 + 127) / 255);
  // 576 x 324 is filled to its last row, so the probe below the preview falls outside the capture
  // and expects 0. 800 x 600 leaves a band from row 449 down.
  for (const LayoutCase& c : {kLayoutCases[1], kLayoutCases[3]}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    resize(c.width, c.height);
    pump();
    const platform::render::Bitmap shot = capture();
    const Rect& p = c.preview;
    EXPECT_EQ(shot.pixel(p.left + 2, p.top + 2), 0xFFFF0000u);
    EXPECT_EQ(shot.pixel(p.left + p.width() / 4, p.bottom - 1), 0xFFFF0000u);
    // The expected blend is RGB(12, 14, 143), with one step of rounding allowed.
    EXPECT_LE(colourDistance(shot.pixel(p.right - 1, p.top + p.height() / 2), blended), 1);
    // Below the preview the window shows its own (black) pixels.
    EXPECT_EQ(shot.pixel(p.left + 2, p.bottom), c.height > p.bottom ? 0xFF000000u : 0u);
  }
}

TEST_F(ViewLayout, WithoutImageTheControlIsPlainBackground) {
  // Exactly 16:9, so the preview fills the window and the probes reach its corners.
  VCameraView& view = makeView(640, 360);
  ASSERT_EQ(view.preview().image(), nullptr);
  const platform::render::Bitmap shot = capture();
  for (int32_t y : {0, 180, 359}) {
    for (int32_t x : {0, 320, 639}) {
      EXPECT_EQ(shot.pixel(x, y), CXImageView::kBackground) << x << "," << y;
    }
  }
}

TEST_F(ViewLayout, CreationWorksOutTheDecodableFormatsForTheFirstHandshake) {
  // Each test runs in a process of its own: nothing has made a decoder before this window.
  makeView(576, 324);
  EXPECT_NE(IpCameraVideoDecoder::supportedMediaFormat() & 1u, 0u) << "H.264 is always announced";
}

TEST(PreviewFit, EveryPictureIsShownWholeAtItsAspect) {
  struct Case {
    const char* name;
    int32_t width, height, pictureWidth, pictureHeight;
    Rect fit;
  };
  // Spare space is halved and rounded down: 2560 x 1080 in 576 x 324 becomes 243 high, and 81 / 2
  // puts its top at 40. A side that would shrink to nothing is kept at one pixel, while an empty
  // picture or area gives an empty rectangle.
  const Case cases[] = {
      {"same aspect, smaller picture", 576, 324, 320, 180, {0, 0, 576, 324}},
      {"same aspect, larger picture", 576, 324, 1920, 1080, {0, 0, 576, 324}},
      {"4:3 between bars at the sides", 576, 324, 640, 480, {72, 0, 504, 324}},
      {"portrait", 576, 324, 720, 1280, {197, 0, 379, 324}},
      {"wider than 16:9: bars above and below", 576, 324, 2560, 1080, {0, 40, 576, 283}},
      {"near 16:9, rounded to the nearest pixel", 799, 449, 641, 361, {1, 0, 798, 449}},
      {"a thin picture keeps one pixel", 576, 324, 10000, 1, {0, 161, 576, 162}},
      {"no picture", 576, 324, 0, 0, {}},
      {"no area", 0, 324, 640, 480, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VCameraView::computeFitRect(c.width, c.height, c.pictureWidth, c.pictureHeight), c.fit);
  }
}
