#include <gtest/gtest.h>

#include "PreviewFrameMailbox.h"
#include "ViewFixture.h"
#include "platform/render/RenderTypes.h"
#include "support/PreviewFrameFeeder.h"
#include "support/PreviewFrames.h"

namespace {

using platform::Rect;
using platform::render::RenderResult::kDeviceLost;
using platform::render::RenderResult::kDeviceNotReset;
using platform::render::RenderResult::kOk;

// Counts the pixels of the preview that differ from what the frame should show there: the whole frame
// stretched over the largest rectangle of its aspect inside the preview (nearest sampling on both paths
// here), black around it.
int wrongPixels(const platform::render::Bitmap& shot, const Rect& preview, int frameWidth, int frameHeight, bool yuv) {
  const Rect fit = VCameraView::computeFitRect(preview.width(), preview.height(), frameWidth, frameHeight);
  int wrong = 0;
  for (int32_t y = 0; y < preview.height(); ++y) {
    for (int32_t x = 0; x < preview.width(); ++x) {
      const uint32_t shown = shot.pixel(preview.left + x, preview.top + y);
      if (x < fit.left || x >= fit.right || y < fit.top || y >= fit.bottom) {
        wrong += shown != 0xFF000000u ? 1 : 0;
        continue;
      }
      const auto sx = static_cast<int32_t>(static_cast<int64_t>(x - fit.left) * frameWidth / fit.width());
      // YUYV pairs and NV12 chroma span two columns: a pair across a bar's edge mixes both bars.
      const int bar = barAt(sx, frameWidth);
      const int other = barAt(yuv ? (sx ^ 1) : sx, frameWidth);
      if (other == bar && shown != barArgb(bar, yuv)) {
        ++wrong;
      }
    }
  }
  return wrong;
}

}  // namespace

class PreviewRenderer : public ViewFixture {
 protected:
  void feed(const AVFrame* frame) {
    m_view->OnPreviewFrame(frame);
    pump();
  }
};

TEST_F(PreviewRenderer, SoftwarePathHonoursLineSizesAndShowsTheWholePicture) {
  // 800 x 600 lays the preview out at (1, 0, 799, 449). Seven one-pixel bars in an odd width.
  struct Case {
    const char* name;
    int lineSize;
  };
  for (const Case& c : {Case{"contiguous rows", 21}, Case{"padded rows", 32}, Case{"bottom-up rows", -32}}) {
    SCOPED_TRACE(c.name);
    ViewFixture::TearDown();
    ViewFixture::SetUp();
    VCameraView& view = makeView(800, 600);
    ASSERT_EQ(view.previewRect(), (Rect{1, 0, 799, 449}));
    TestFrame frame = makeBarsFrame(AV_PIX_FMT_BGR24, 7, 5, c.lineSize);
    feed(frame.get());
    const platform::render::Bitmap shot = capture();
    EXPECT_EQ(wrongPixels(shot, view.previewRect(), 7, 5, false), 0);
    EXPECT_EQ(shot.pixel(0, 100), 0xFF000000u);
    EXPECT_EQ(shot.pixel(400, 449), 0xFF000000u);
    EXPECT_EQ(script().devicesCreated, 0) << "BGR24 never touches the device";
  }
}

TEST_F(PreviewRenderer, DevicePathShowsWholeYuvFramesOfAnySizeAndLineSize) {
  // The software device's pitch is the row rounded up to 256 bytes: 2560 for YUY2, 1280 for NV12 and I420. Every
  // frame is shown whole, scaled to fit the 16:9 preview: small ones fill it, large ones are not cut, other
  // aspects get black bars.
  struct Case {
    const char* name;
    AVPixelFormat format;
    int width, height, lineSize0, lineSize1;
  };
  const Case cases[] = {
      {"YUYV, line size equals pitch", AV_PIX_FMT_YUYV422, 1280, 720, 2560, 0},
      {"YUYV, padded rows", AV_PIX_FMT_YUYV422, 1280, 720, 2624, 0},
      {"YUYV, small odd frame", AV_PIX_FMT_YUYV422, 641, 361, 1344, 0},
      {"YUYV, 1400 x 800", AV_PIX_FMT_YUYV422, 1400, 800, 2816, 0},
      {"YUYV, 1080p", AV_PIX_FMT_YUYV422, 1920, 1080, 3840, 0},
      {"YUYV, 4:3 between bars", AV_PIX_FMT_YUYV422, 640, 480, 1280, 0},
      {"NV12, line size equals pitch", AV_PIX_FMT_NV12, 1280, 720, 1280, 1280},
      {"NV12, 640 x 360, padded", AV_PIX_FMT_NV12, 640, 360, 704, 704},
      {"NV12, odd size, bottom-up", AV_PIX_FMT_NV12, 641, 361, -672, -672},
      {"NV12, portrait", AV_PIX_FMT_NV12, 720, 1280, 768, 768},
      {"NV12, 1080p", AV_PIX_FMT_NV12, 1920, 1080, 1920, 1920},
      // The decoder's own planar picture, interleaved into the NV12 surface as it is copied in.
      {"I420, 1280 x 720", AV_PIX_FMT_YUV420P, 1280, 720, 1280, 640},
      {"I420, padded", AV_PIX_FMT_YUV420P, 640, 360, 704, 384},
      {"I420, odd size, bottom-up", AV_PIX_FMT_YUV420P, 641, 361, -672, -352},
      {"I420, portrait", AV_PIX_FMT_YUV420P, 720, 1280, 768, 384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewFixture::TearDown();
    ViewFixture::SetUp();
    VCameraView& view = makeView(576, 324);
    TestFrame frame = makeBarsFrame(c.format, c.width, c.height, c.lineSize0, c.lineSize1);
    feed(frame.get());
    EXPECT_TRUE(view.textureMode());
    EXPECT_EQ(script().presents, 1);
    EXPECT_EQ(wrongPixels(capture(), view.previewRect(), c.width, c.height, true), 0);
  }
}

TEST_F(PreviewRenderer, DeviceIsMadeAgainAfterLayoutChangesAndLossButNotOnRepaint) {
  VCameraView& view = makeView(576, 324);
  TestFrame yuyv = makeBarsFrame(AV_PIX_FMT_YUYV422, 1280, 720, 2560);
  TestFrame nv12 = makeBarsFrame(AV_PIX_FMT_NV12, 1280, 720, 1280, 1280);
  LogCapture log;
  auto linesWith = [&](const std::string& text) { return log.count(text); };

  // The first frame finds no device: logged once, made, drawn.
  feed(yuyv.get());
  EXPECT_EQ(linesWith("m_pDirect3DDevice TestCooperativeLevel 0x88760869."), 1);
  EXPECT_EQ(script().devicesCreated, 1);
  EXPECT_EQ(script().presents, 1);
  feed(yuyv.get());
  EXPECT_EQ(linesWith("m_pDirect3DDevice TestCooperativeLevel 0x0."), 1);

  // A repaint that leaves the layout alone keeps the device.
  m_windows->invalidate(view.window(), true);
  pump();
  feed(yuyv.get());
  EXPECT_EQ(script().devicesCreated, 1);

  // Every resize: the next frame releases everything and makes it again at the new size.
  for (const auto& [w, h] : {std::pair{800, 600}, std::pair{1152, 648}}) {
    resize(w, h);
    pump();  // the control repaints its placeholder first
    feed(yuyv.get());
    EXPECT_EQ(script().devicesAlive, 1);
    EXPECT_EQ(wrongPixels(capture(), view.previewRect(), 1280, 720, true), 0);
  }
  EXPECT_EQ(script().devicesCreated, 3);

  // A lost device drops frames silently after one line; once it can be reset it is made again.
  const int presents = script().presents;
  script().cooperativeLevel = kDeviceLost;
  feed(yuyv.get());
  feed(yuyv.get());
  EXPECT_EQ(script().presents, presents);
  EXPECT_EQ(linesWith("TestCooperativeLevel 0x88760868."), 1);
  script().cooperativeLevel = kDeviceNotReset;
  feed(yuyv.get());
  script().cooperativeLevel = kOk;
  feed(yuyv.get());
  EXPECT_EQ(script().devicesCreated, 4);
  EXPECT_EQ(script().presents, presents + 2);

  // A change of format makes the texture again, each time.
  const int textures = script().texturesCreated;
  feed(nv12.get());
  feed(yuyv.get());
  feed(yuyv.get());
  EXPECT_EQ(script().texturesCreated, textures + 2);
  // So does a change of size, once: the texture takes the frame's size.
  TestFrame small = makeBarsFrame(AV_PIX_FMT_YUYV422, 640, 360, 1280);
  feed(small.get());
  feed(small.get());
  EXPECT_EQ(script().texturesCreated, textures + 3);
  EXPECT_EQ(wrongPixels(capture(), view.previewRect(), 640, 360, true), 0);

  // A format with no surface format is refused before any drawing.
  TestFrame rgba(av_frame_alloc());
  rgba->format = AV_PIX_FMT_RGBA;
  rgba->width = 16;
  rgba->height = 16;
  ASSERT_EQ(av_frame_get_buffer(rgba.get(), 0), 0);
  const int before = script().presents;
  feed(rgba.get());
  EXPECT_EQ(linesWith("Create m_pDirect3DSurfaceRender with invalid format: 26."), 1);
  EXPECT_EQ(linesWith("createIDirect3DSurfaceBackIfNeed failed."), 1);
  EXPECT_EQ(script().presents, before);

  // Minimised or showing another service: frames are ignored before any device call.
  const int devices = script().devicesCreated;
  for (uint32_t message : {0x43Du, 0x427u}) {
    m_windows->sendMessage(view.window(), message, 0, 0);
    resize(640, 360);
    feed(yuyv.get());
  }
  m_windows->sendMessage(view.window(), 0x416, 0, 1);
  feed(yuyv.get());
  EXPECT_EQ(script().devicesCreated, devices);
  EXPECT_EQ(script().presents, before);
  m_windows->sendMessage(view.window(), 0x416, 0, 3);
  feed(yuyv.get());
  EXPECT_EQ(script().presents, before + 1);

  // The host hides its window: nobody sees the preview, so nothing is drawn until it shows again.
  m_windows->showWindow(m_parent, false);
  feed(yuyv.get());
  EXPECT_EQ(script().presents, before + 1);
  m_windows->showWindow(m_parent, true);
  feed(yuyv.get());
  EXPECT_EQ(script().presents, before + 2);
}

TEST_F(PreviewRenderer, FailuresAreLoggedAndTheFrameDropped) {
  struct Case {
    const char* name;
    bool failSystem, failDevice, failTexture, failSurface;
    bool drawn, textureMode;
    std::vector<std::string> lines;
  };
  // clang-format off
  const Case cases[] = {
      {"texture refused: the surface draws", false, false, true, false, true, false,
       {"Create m_pDirect3DTexture failed 0x8876017C."}},
      {"texture and surface refused", false, false, true, true, false, false,
       {"Create m_pDirect3DTexture failed 0x8876017C.", "Create m_pDirect3DSurfaceRender failed 0x8876017C.",
        "createIDirect3DSurfaceBackIfNeed failed."}},
      {"no render system", true, false, false, false, false, false,
       {"Direct3DCreate9 failed.", "createIDirect3DSurfaceBackIfNeed failed."}},
      {"no device", false, true, false, false, false, false,
       {"CreateDevice m_pDirect3DDevice failed -2147467259.", "createIDirect3DSurfaceBackIfNeed failed."}},
  };  // clang-format on

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewFixture::TearDown();
    ViewFixture::SetUp();
    script().failCreateSystem = c.failSystem;
    script().failCreateDevice = c.failDevice;
    script().failTexture = c.failTexture;
    script().failSurface = c.failSurface;
    VCameraView& view = makeView(576, 324);
    TestFrame frame = makeBarsFrame(AV_PIX_FMT_NV12, 1280, 720, 1280, 1280);
    LogCapture log;
    feed(frame.get());
    for (const std::string& line : c.lines) {
      EXPECT_TRUE(log.contains(line)) << line;
    }
    EXPECT_EQ(script().presents, c.drawn ? 1 : 0);
    EXPECT_EQ(view.textureMode(), c.textureMode);
    if (c.drawn) {
      EXPECT_EQ(wrongPixels(capture(), view.previewRect(), 1280, 720, true), 0);
    } else {
      EXPECT_EQ(capture().pixel(100, 100), CXImageView::kBackground) << "the placeholder stays";
    }
    // The next frame tries again from the device test.
    script().failCreateSystem = script().failCreateDevice = script().failTexture = script().failSurface = false;
    feed(frame.get());
    EXPECT_EQ(script().presents, c.drawn ? 2 : 1);
  }
}

TEST_F(PreviewRenderer, FramesFromTheDecoderThreadWhileTheWindowIsResized) {
  VCameraView& view = makeView(576, 324);
  TestFrame yuyv = makeBarsFrame(AV_PIX_FMT_YUYV422, 1280, 720, 2624);
  TestFrame bgr = makeBarsFrame(AV_PIX_FMT_BGR24, 641, 361, 1952);
  PreviewFrameFeeder decoder([&view](const AVFrame* frame) { view.OnPreviewFrame(frame); }, yuyv.get(), bgr.get());
  const std::pair<int, int> sizes[] = {{800, 600}, {1280, 400}, {577, 325}, {1152, 648}, {300, 900}, {1000, 563}};
  for (int round = 0; round < 50; ++round) {
    const auto [w, h] = sizes[round % 6];
    resize(w, h);
    pump();
  }
  resize(1000, 563);
  pump();
  decoder.stop();
  pump();
  EXPECT_GT(decoder.sent(), 0);
  EXPECT_LE(script().devicesAlive, 1);

  // The last layout holds, and the next frame fills it.
  const Rect expected = VCameraView::computePreviewRect(1000, 0, static_cast<int32_t>(324 * view.totalScale()));
  EXPECT_EQ(view.previewRect(), expected);
  feed(yuyv.get());
  EXPECT_EQ(wrongPixels(capture(), expected, 1280, 720, true), 0);
  // A frame still waiting when the window goes is released with it.
  view.OnPreviewFrame(yuyv.get());
}

TEST_F(PreviewRenderer, DestroyingTheHostWindowFirstReleasesTheDevice) {
  makeView(576, 324);
  TestFrame frame = makeBarsFrame(AV_PIX_FMT_NV12, 640, 360, 640, 640);
  feed(frame.get());
  EXPECT_EQ(script().devicesAlive, 1);
  m_windows->destroyWindow(m_parent);
  m_parent = nullptr;
  EXPECT_EQ(script().devicesAlive, 0);
  EXPECT_EQ(m_view->window(), nullptr);
  m_view->OnPreviewFrame(frame.get());
  pump();
}

TEST(PreviewFrameMailbox, NewestFrameWinsAndLentFramesAreCopied) {
  PreviewFrameMailbox mailbox;
  TestFrame first = makeBarsFrame(AV_PIX_FMT_BGR24, 7, 5, 32);
  TestFrame second = makeBarsFrame(AV_PIX_FMT_BGR24, 9, 5, 32);
  EXPECT_TRUE(mailbox.put(first.get()));
  EXPECT_FALSE(mailbox.put(second.get()));
  EXPECT_EQ(mailbox.dropped(), 1u);
  AVFramePtr taken = mailbox.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->width, 9);
  EXPECT_FALSE(mailbox.take());

  // A frame without buffers of its own is only lent: the box must keep a copy of its pixels.
  uint8_t pixels[4 * 3 * 2] = {};
  pixels[0] = 0x11;
  TestFrame lent(av_frame_alloc());
  lent->format = AV_PIX_FMT_BGR24;
  lent->width = 3;
  lent->height = 2;
  lent->data[0] = pixels;
  lent->linesize[0] = 12;
  EXPECT_TRUE(mailbox.put(lent.get()));
  pixels[0] = 0x22;
  taken = mailbox.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->data[0][0], 0x11);
}
