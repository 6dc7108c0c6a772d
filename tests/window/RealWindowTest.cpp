#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "AllocationCounter.h"
#include "SdlTestHost.h"
#include "VCameraView.h"
#include "platform/window/SdlWindowSystem.h"
#include "support/PreviewFrameFeeder.h"
#include "support/PreviewFrames.h"
#include "support/XvfbServer.h"

namespace {

using platform::Rect;
using platform::render::Bitmap;

// Linear filtering and the renderer's own YUV conversion move colours a little; nothing else may.
constexpr int kTolerance = 24;

// Looks at the middle of each bar, away from the edges that filtering blurs, in five rows of the picture,
// which is shown whole in the largest rectangle of its aspect inside the preview; and at the black bars
// beside or above and below it, when there are any. Returns how many of those places are wrong.
int wrongBars(const Bitmap& shot, const Rect& preview, bool yuv, int frameWidth = 16, int frameHeight = 9) {
  const Rect inside = VCameraView::computeFitRect(preview.width(), preview.height(), frameWidth, frameHeight);
  const Rect fit{preview.left + inside.left, preview.top + inside.top, preview.left + inside.right,
                 preview.top + inside.bottom};
  int wrong = 0;
  auto expect = [&](int32_t x, int32_t y, uint32_t colour, const char* what) {
    if (colourDistance(shot.pixel(x, y), colour) > kTolerance) {
      ADD_FAILURE() << what << " at " << x << "," << y << ": " << std::hex << shot.pixel(x, y) << " instead of "
                    << colour;
      ++wrong;
    }
  };
  for (int bar = 0; bar < 7; ++bar) {
    const int32_t x = fit.left + static_cast<int32_t>((2 * bar + 1) * int64_t{fit.width()} / 14);
    for (int row = 1; row <= 5; ++row) {
      expect(x, fit.top + fit.height() * row / 6, barArgb(bar, yuv), "bar");
    }
  }
  const int32_t middleX = (preview.left + preview.right) / 2;
  const int32_t middleY = (preview.top + preview.bottom) / 2;
  if (fit.left - preview.left > 8) {
    expect((preview.left + fit.left) / 2, middleY, 0xFF000000u, "left bar");
    expect((fit.right + preview.right) / 2, middleY, 0xFF000000u, "right bar");
  }
  if (fit.top - preview.top > 8) {
    expect(middleX, (preview.top + fit.top) / 2, 0xFF000000u, "top bar");
    expect(middleX, (fit.bottom + preview.bottom) / 2, 0xFF000000u, "bottom bar");
  }
  return wrong;
}

// A frame of bars for one of the preview's paths: through the render device (YUV) or the memory bitmap.
struct FrameCase {
  const char* name;
  AVPixelFormat format;
  int width, height, lineSize0, lineSize1;
  bool device;

  TestFrame make() const { return makeBarsFrame(format, width, height, lineSize0, lineSize1); }
};

// The placeholder: its left half and right half stretched over the preview.
bool showsPlaceholder(const Bitmap& shot, const Rect& preview) {
  bool shown = true;
  for (int row = 1; row <= 3; ++row) {
    const int32_t y = preview.top + preview.height() * row / 4;
    shown = shown &&
            colourDistance(shot.pixel(preview.left + preview.width() / 4, y), SdlTestHost::kPlaceholderLeft) <= 2 &&
            colourDistance(shot.pixel(preview.left + preview.width() * 3 / 4, y), SdlTestHost::kPlaceholderRight) <= 2;
  }
  return shown;
}

}  // namespace

// One X server for the suite; each test has its own host, SDL and plug-in.
class RealWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_server = std::make_unique<XvfbServer>(1280, 1024); }
  static void TearDownTestSuite() { s_server.reset(); }

  void SetUp() override {
    if (s_server->display().empty()) {
      GTEST_SKIP() << "no X server could start here: " << s_server->error();
    }
  }

  // A host whose containing window is width x height, drawing with the given SDL render driver (empty:
  // the one picked for this machine); the test fails when it cannot be made.
  SdlTestHost& makeHost(int32_t width, int32_t height, const std::string& renderer = "") {
    m_host = std::make_unique<SdlTestHost>(s_server->display(), width, height, renderer);
    EXPECT_TRUE(m_host->ready()) << m_host->error();
    return *m_host;
  }

  void feed(const AVFrame* frame) {
    m_host->view().OnPreviewFrame(frame);
    m_host->pump();
  }

  void TearDown() override { m_host.reset(); }

  static std::unique_ptr<XvfbServer> s_server;
  std::unique_ptr<SdlTestHost> m_host;
};

std::unique_ptr<XvfbServer> RealWindow::s_server;

// The renderer picked for this machine (SDL's software renderer where GL would draw on the CPU) and GL,
// the path of a machine with a GPU (here Mesa's software GL).
class RealWindowOnEveryRenderer : public RealWindow, public ::testing::WithParamInterface<std::string> {
 protected:
  SdlTestHost& makeHost(int32_t width, int32_t height) { return RealWindow::makeHost(width, height, GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Renderers, RealWindowOnEveryRenderer, ::testing::Values("", "opengl"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param.empty() ? std::string("Picked") : info.param;
                         });

TEST_P(RealWindowOnEveryRenderer, PlaceholderThenFramesOfBothPathsReachTheScreen) {
  LogCapture log;
  SdlTestHost& host = makeHost(800, 600);
  ASSERT_TRUE(host.ready());
  const Rect preview = host.view().previewRect();
  ASSERT_EQ(preview, (Rect{1, 0, 799, 449}));

  // No stream: the host's PNG fills the preview; below the band the window shows black.
  Bitmap shot = host.screenshot();
  ASSERT_FALSE(shot.empty()) << "no screenshot";
  EXPECT_TRUE(showsPlaceholder(shot, preview));
  EXPECT_LE(colourDistance(shot.pixel(400, 520), 0xFF000000u), 2);

  const FrameCase cases[] = {
      {"YUYV through the texture, padded rows", AV_PIX_FMT_YUYV422, 1280, 720, 2624, 0, true},
      {"NV12 through the texture, padded rows", AV_PIX_FMT_NV12, 1280, 720, 1344, 1344, true},
      {"BGR24 through the memory bitmap, odd width, padded rows", AV_PIX_FMT_BGR24, 641, 361, 1952, 0, false},
      {"YUYV again after the blit", AV_PIX_FMT_YUYV422, 1280, 720, 2560, 0, true},
      {"a 640 x 360 camera fills the preview", AV_PIX_FMT_NV12, 640, 360, 640, 640, true},
      {"a 1080p camera is not cut", AV_PIX_FMT_YUYV422, 1920, 1080, 3840, 0, true},
      {"a 4:3 camera between bars", AV_PIX_FMT_NV12, 640, 480, 640, 640, true},
      {"a portrait BGR24 camera between bars", AV_PIX_FMT_BGR24, 360, 640, 1080, 0, false},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int deviceTests = log.count("TestCooperativeLevel");
    TestFrame frame = c.make();
    feed(frame.get());
    shot = host.screenshot();
    ASSERT_FALSE(shot.empty());
    EXPECT_EQ(wrongBars(shot, preview, c.device, c.width, c.height), 0);
    // The window's own area below the preview is untouched by either path.
    EXPECT_LE(colourDistance(shot.pixel(400, 520), 0xFF000000u), 2);
    if (c.device) {
      EXPECT_TRUE(host.view().textureMode());
    } else {
      EXPECT_EQ(log.count("TestCooperativeLevel"), deviceTests) << "BGR24 never asks the device";
    }
  }

  // The stream ends; the control repaints itself (here after a resize): the placeholder shows again, in the
  // new rectangle.
  host.resize(576, 324);
  host.pump();
  ASSERT_EQ(host.view().previewRect(), (Rect{0, 0, 576, 324}));
  EXPECT_TRUE(showsPlaceholder(host.screenshot(), host.view().previewRect()));
}

TEST_P(RealWindowOnEveryRenderer, RendererResetsAreRecoveredAtTheNextFrame) {
  LogCapture log;
  SdlTestHost& host = makeHost(640, 360);
  ASSERT_TRUE(host.ready());
  TestFrame frame = makeBarsFrame(AV_PIX_FMT_NV12, 1280, 720, 1280, 1280);
  feed(frame.get());
  feed(frame.get());
  EXPECT_EQ(log.count("TestCooperativeLevel 0x88760869."), 1);
  EXPECT_EQ(log.count("TestCooperativeLevel 0x0."), 1);

  // SDL's reset events stand in for a lost device: the next frame finds the device not reset, makes it
  // again and draws.
  for (Uint32 type : {Uint32{SDL_RENDER_TARGETS_RESET}, Uint32{SDL_RENDER_DEVICE_RESET}}) {
    SCOPED_TRACE(type);
    SDL_Event event;
    SDL_zero(event);
    event.type = type;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    host.pump();
    const int resets = log.count("TestCooperativeLevel 0x88760869.");
    feed(frame.get());
    EXPECT_EQ(log.count("TestCooperativeLevel 0x88760869."), resets + 1);
    feed(frame.get());
    EXPECT_EQ(wrongBars(host.screenshot(), host.view().previewRect(), true), 0);
  }
}

TEST_P(RealWindowOnEveryRenderer, ResizingManyTimesWhileFramesArrive) {
  SdlTestHost& host = makeHost(576, 324);
  ASSERT_TRUE(host.ready());
  VCameraView& view = host.view();
  TestFrame yuyv = makeBarsFrame(AV_PIX_FMT_YUYV422, 1280, 720, 2624);
  TestFrame bgr = makeBarsFrame(AV_PIX_FMT_BGR24, 641, 361, 1952);
  // Both paths in turn, as fast as the feeder can.
  PreviewFrameFeeder decoder([&view](const AVFrame* frame) { view.OnPreviewFrame(frame); }, yuyv.get(), bgr.get());
  const std::pair<int32_t, int32_t> sizes[] = {{800, 600},  {1280, 400}, {577, 325},
                                               {1152, 648}, {300, 900},  {961, 541}};
  for (int round = 0; round < 24; ++round) {
    const auto [w, h] = sizes[round % 6];
    host.resize(w, h);
    host.pump();
  }
  decoder.stop();
  EXPECT_GT(decoder.sent(), 0);

  // The last size holds once SDL's own size events are through, and the next frame fills its rectangle.
  host.resize(1000, 563);
  const Rect expected =
      VCameraView::computePreviewRect(1000, 0, static_cast<int32_t>(324 * VCameraView::computeScale(1000, 563)));
  host.pump();
  EXPECT_EQ(view.previewRect(), expected);
  Rect placed;
  ASSERT_TRUE(host.windows().getWindowRect(view.preview().window(), &placed));
  EXPECT_EQ(placed, expected);
  feed(yuyv.get());
  EXPECT_EQ(wrongBars(host.screenshot(), expected, true), 0);
  feed(bgr.get());
  EXPECT_EQ(wrongBars(host.screenshot(), expected, false), 0);
}

TEST_F(RealWindow, PreviewFramesAreDrawnWithoutAllocatingPictures) {
  if (!AllocationCounter::available()) {
    GTEST_SKIP() << "the sanitizers own the allocator here";
  }
  // The counter sees what it should: a picture-sized block asked for while counting.
  void* (*volatile allocate)(size_t) = std::malloc;
  AllocationCounter::start();
  const std::unique_ptr<void, decltype(&std::free)> probe(allocate(AllocationCounter::kLarge), &std::free);
  AllocationCounter::stop();
  ASSERT_NE(probe, nullptr);
  ASSERT_EQ(AllocationCounter::largeAllocations(), 1u);

  SdlTestHost& host = makeHost(1152, 648);
  ASSERT_TRUE(host.ready());
  const FrameCase cases[] = {
      {"1080p YUYV through the device", AV_PIX_FMT_YUYV422, 1920, 1080, 3840, 0, true},
      {"720p NV12 through the device", AV_PIX_FMT_NV12, 1280, 720, 1280, 1280, true},
      {"BGR24 through the memory bitmap", AV_PIX_FMT_BGR24, 640, 360, 1920, 0, false},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestFrame frame = c.make();
    // The first frames of a format make what it needs (device, texture, conversions); later ones reuse it.
    for (int i = 0; i < 3; ++i) {
      feed(frame.get());
    }
    AllocationCounter::start();
    for (int i = 0; i < 30; ++i) {
      feed(frame.get());
    }
    AllocationCounter::stop();
    EXPECT_EQ(AllocationCounter::largeAllocations(), 0u)
        << "blocks of " << AllocationCounter::kLarge << " bytes or more asked for in 30 frames";
    EXPECT_EQ(wrongBars(host.screenshot(), host.view().previewRect(), c.device, c.width, c.height), 0);
  }
}

TEST_F(RealWindow, TheScreenIsShownAtMostOnceARefreshWhateverTheFrameRate) {
  SdlTestHost& host = makeHost(640, 360);
  ASSERT_TRUE(host.ready());
  auto* sdl = dynamic_cast<platform::SdlWindowSystem*>(&host.windows());
  ASSERT_NE(sdl, nullptr);
  const uint32_t refresh = sdl->refreshInterval(host.hostWindow());
  ASSERT_GT(refresh, 0u);
  VCameraView& view = host.view();
  TestFrame frame = makeBarsFrame(AV_PIX_FMT_NV12, 640, 360, 640, 640);
  feed(frame.get());

  // Frames as fast as a thread can hand them over for a third of a second, shown by the host's own message
  // loop; the feeder ends the loop after its last frame.
  const uint64_t before = sdl->screenPresents();
  const uint64_t start = SDL_GetTicks64();
  std::thread decoder([&] {
    while (SDL_GetTicks64() - start < 300) {
      view.OnPreviewFrame(frame.get());
    }
    host.windows().postQuit();
  });
  host.windows().runMessageLoop();
  decoder.join();
  const uint64_t elapsed = SDL_GetTicks64() - start;
  const uint64_t shown = sdl->screenPresents() - before;
  EXPECT_LE(shown, elapsed / refresh + 2) << shown << " presents in " << elapsed << " ms";
  // The last frame still reaches the screen.
  host.pump();
  EXPECT_EQ(wrongBars(host.screenshot(), view.previewRect(), true, 640, 360), 0);
}
