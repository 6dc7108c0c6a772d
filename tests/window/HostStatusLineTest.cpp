/*
 * Checks the host's status line in two stages, first its wording and then its drawing. The wording
 * test plays event sequences into a status object and compares the text, with no display needed.
 * The drawing test starts an X server, opens an SDL window, draws two texts into the strip and
 * measures the bright pixels in screenshots. Server, window system and window must come up in that
 * order, and the test is skipped where no server starts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HostStatus.h"
#include "StatusStrip.h"
#include "host/HostMessages.h"
#include "platform/window/WindowSystem.h"
#include "support/PreviewFrames.h"
#include "support/TestSupport.h"
#include "support/XvfbServer.h"

namespace {

using vcamhost::HostStatus;
using vcamhost::StatusStrip;

TEST(HostStatus, SaysThePhoneItsLinkAndTheStream) {
  using Step = std::function<void(HostStatus&)>;
  const Step listen = [](HostStatus& s) { s.listening("127.0.0.1", 47800); };
  const Step link = [](HostStatus& s) { s.phoneLinked("Anna's Pixel"); };
  // State and flag travel in one value, so the expected texts also show that the flag does not
  // hide the state.
  const Step connecting = [](HostStatus& s) {
    s.connectionState(HostNotify::kStateConnecting | HostNotify::kOpenedByUser);
  };
  const Step streaming = [](HostStatus& s) {
    s.connectionState(HostNotify::kStateStreaming | HostNotify::kOpenedByUser);
  };
  const Step stopped = [](HostStatus& s) { s.connectionState(HostNotify::kStateDisconnected); };
  // The expected texts have words for 774, while 771 below is shown as its number.
  const Step streamEnded = [](HostStatus& s) { s.connectionEnded(774); };
  const Step otherEnd = [](HostStatus& s) { s.connectionEnded(771); };
  const Step unlink = [](HostStatus& s) { s.phoneUnlinked(); };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string text;
  };
  // Order matters in these rows. A reason given before the disconnected state survives it, while a
  // later connecting state clears it. Losing the link leaves the stream's state on show, but
  // linking again goes back to "not connected" although streaming was the last state reported.
  const Case cases[] = {
      {"before the link listens", {}, "No phone linked"},
      {"waiting", {listen}, "No phone linked \u00B7 waiting for a phone on 127.0.0.1:47800"},
      {"linked", {listen, link}, "Anna's Pixel \u00B7 linked \u00B7 not connected"},
      {"connecting", {link, connecting}, "Anna's Pixel \u00B7 linked \u00B7 connecting\u2026"},
      {"streaming", {link, connecting, streaming}, "Anna's Pixel \u00B7 linked \u00B7 streaming"},
      {"stopped with a reason",
       {link, streaming, streamEnded, stopped},
       "Anna's Pixel \u00B7 linked \u00B7 stopped: the stream ended"},
      {"a reason by number", {link, streaming, otherEnd}, "Anna's Pixel \u00B7 linked \u00B7 stopped: reason 771"},
      {"a new connection forgets the old reason",
       {link, otherEnd, connecting},
       "Anna's Pixel \u00B7 linked \u00B7 connecting\u2026"},
      {"link lost while streaming", {link, streaming, unlink}, "Anna's Pixel \u00B7 link lost \u00B7 streaming"},
      {"linked again", {link, streaming, unlink, link}, "Anna's Pixel \u00B7 linked \u00B7 not connected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostStatus status;
    for (const Step& step : c.steps) {
      step(status);
    }
    EXPECT_EQ(status.text(), c.text);
  }
}

// The strip's text: pixels much brighter than its background, and the rightmost column that has one.
struct TextInk {
  int pixels = 0;
  int32_t rightmost = -1;
};
// The right and bottom edges are excluded. An area without text gives 0 pixels and a rightmost of
// -1, which the first bright column replaces.
TextInk inkOf(const platform::render::Bitmap& shot, const platform::Rect& area) {
  TextInk ink;
  for (int32_t y = area.top; y < area.bottom; ++y) {
    for (int32_t x = area.left; x < area.right; ++x) {
      if (colourDistance(shot.pixel(x, y), StatusStrip::kBackground) > 96) {
        ++ink.pixels;
        ink.rightmost = std::max(ink.rightmost, x);
      }
    }
  }
  return ink;
}

}  // namespace

// The strip as the X server shows it at the bottom of a real SDL window: text on the strip's background,
// nothing above it, and a longer text reaching further right.
TEST(HostStatusLine, IsDrawnAlongTheWindowBottomUnderXvfb) {
  XvfbServer server(800, 600);
  if (server.display().empty()) {
    GTEST_SKIP() << "no X server could start here: " << server.error();
  }
  // SDL finds its server through DISPLAY, so this has to be set before the window system is made.
  ScopedEnv display("DISPLAY", server.display().c_str());
  TempDir files;
  std::string why;
  std::unique_ptr<StatusStrip> strip = StatusStrip::create(&why);
  ASSERT_TRUE(strip) << why;

  std::unique_ptr<platform::WindowSystem> sdl = platform::createSdlWindowSystem();
  ASSERT_TRUE(sdl) << "SDL found no display";
  std::unique_ptr<platform::WindowSystem> previous = platform::setWindowSystem(std::move(sdl));
  platform::WindowSystem& windows = platform::windowSystem();
  constexpr int32_t kLeft = 20;
  constexpr int32_t kTop = 10;
  constexpr int32_t kWidth = 640;
  constexpr int32_t kHeight = 400;
  platform::WindowHandle window =
      windows.createWindow(nullptr, platform::Rect{kLeft, kTop, kLeft + kWidth, kTop + kHeight}, nullptr);
  ASSERT_NE(window, nullptr);
  windows.showWindow(window, true);

  // Both areas are in window coordinates, because the screenshot is cut to the window: screen
  // point (20, 10) is its pixel (0, 0).
  const platform::Rect stripArea{0, kHeight - StatusStrip::kHeight, kWidth, kHeight};
  const platform::Rect above{0, 0, kWidth, kHeight - StatusStrip::kHeight};
  TextInk shortInk;
  for (const std::string& text :
       {std::string("Pixel \u00B7 linked"), std::string("J\u00FCrgen's phone \u00B7 linked \u00B7 streaming")}) {
    SCOPED_TRACE(text);
    strip->draw(window, kWidth, kHeight, text);
    windows.pumpMessages();
    const platform::render::Bitmap shot =
        screenArea(files.path(), platform::Rect{kLeft, kTop, kLeft + kWidth, kTop + kHeight});
    ASSERT_FALSE(shot.empty()) << "no screenshot";
    const TextInk ink = inkOf(shot, stripArea);
    EXPECT_GT(ink.pixels, 40) << "no text in the strip";
    // Pixel (636, 397), near the bottom right corner, must be plain background: the strip reaches
    // that far and the text does not.
    EXPECT_LE(colourDistance(shot.pixel(kWidth - 4, kHeight - 3), StatusStrip::kBackground), 2);
    EXPECT_EQ(inkOf(shot, above).pixels, 0) << "the strip drew above itself";
    // No ink stored yet means the first, shorter text; its measurements become the baseline for
    // the second.
    if (shortInk.pixels == 0) {
      shortInk = ink;
    } else {
      EXPECT_GT(ink.rightmost, shortInk.rightmost + 40) << "the longer line does not reach further";
      EXPECT_GT(ink.pixels, shortInk.pixels);
    }
  }
  // The window goes while its window system still exists: the swap below hands back the SDL one,
  // and with no owner it is destroyed at once.
  windows.destroyWindow(window);
  platform::setWindowSystem(std::move(previous));
}
