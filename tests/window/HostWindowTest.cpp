#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "StatusStrip.h"
#include "support/ChildProcess.h"
#include "support/PreviewFrames.h"
#include "support/TestSupport.h"
#include "support/XvfbServer.h"
#include "vcam-link/JsonValue.h"
#include "vcam-link/LinkCodec.h"
#include "vcam-link/TcpSocket.h"

namespace {

using vcamhost::StatusStrip;

constexpr char kToken[] = "window-token-0123456789";
// The host's page; its window stands at the screen's top left (no window manager moves it).
constexpr int32_t kPageWidth = 1152;
constexpr int32_t kPageHeight = 648;

// Pixels of the host's status strip on the screen that differ from the strip drawn here with this text.
int wrongStripPixels(const platform::render::Bitmap& shot, StatusStrip& expected, const std::string& text) {
  expected.draw(nullptr, kPageWidth, kPageHeight + StatusStrip::kHeight, text);
  const platform::render::Bitmap& want = expected.pixels();
  int wrong = 0;
  for (int32_t y = 0; y < StatusStrip::kHeight; ++y) {
    for (int32_t x = 0; x < kPageWidth; ++x) {
      wrong += colourDistance(shot.pixel(x, kPageHeight + y), want.pixel(x, y)) > 8 ? 1 : 0;
    }
  }
  return wrong;
}

}  // namespace

// The real host on a real X server: its window's status line says what the link does, as the user sees
// it (the X server's own pixels against the strip drawn here with the expected text).
TEST(HostWindow, StatusLineFollowsThePhonesLink) {
  XvfbServer server(1280, 720);
  if (server.display().empty()) {
    GTEST_SKIP() << "no X server could start here: " << server.error();
  }
  ScopedEnv display("DISPLAY", server.display().c_str());  // for the screenshots
  TempDir files;
  std::string why;
  std::unique_ptr<StatusStrip> expected = StatusStrip::create(&why);
  ASSERT_TRUE(expected) << why;

  ChildProcess::Options options;
  options.argv = {std::string(VC_BIN_DIR) + "/vcam-host", "--port", "0", "--token", kToken};
  options.environment = {"DISPLAY=" + server.display(), "XDG_CONFIG_HOME=" + files.path()};
  options.pipeStdin = true;
  options.pipeStdout = true;
  options.stderrPath = files.path() + "/host.err";
  std::unique_ptr<ChildProcess> host = ChildProcess::spawn(options);
  ASSERT_TRUE(host);
  ASSERT_TRUE(host->readUntil("\"event\":\"renderer\"")) << "the host opened no window";
  const std::optional<std::string> listening = host->readUntil("\"link\":\"listening\"");
  ASSERT_TRUE(listening) << "the host never listened";
  const auto port = static_cast<uint16_t>(vclink::JsonValue::parse(*listening)->getInt("port").value_or(0));

  // The host draws on its own thread: each state is looked for until it shows, within a bound.
  auto shows = [&](const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int wrong = -1;
    while (std::chrono::steady_clock::now() < deadline) {
      const platform::render::Bitmap shot =
          screenArea(files.path(), platform::Rect{0, 0, kPageWidth, kPageHeight + StatusStrip::kHeight});
      if (!shot.empty() && (wrong = wrongStripPixels(shot, *expected, text)) == 0) {
        return true;
      }
    }
    ADD_FAILURE() << "the strip never said \"" << text << "\" (" << wrong << " pixels differ)";
    return false;
  };

  EXPECT_TRUE(shows("No phone linked \u00B7 waiting for a phone on 127.0.0.1:" + std::to_string(port)));
  std::string error;
  vclink::UniqueFd phone = vclink::TcpSocket::connect("127.0.0.1", port, 5000, &error);
  ASSERT_TRUE(phone.valid()) << error;
  ASSERT_TRUE(vclink::TcpSocket::writeAll(
      phone.get(), vclink::LinkCodec::helloLine(vclink::LinkHello{"phone-1", "Anna's Pixel", 2, kToken}) + "\n", 5000));
  ASSERT_TRUE(host->readUntil("\"link\":\"connected\""));
  EXPECT_TRUE(shows("Anna's Pixel \u00B7 linked \u00B7 not connected"));
  phone.reset();
  ASSERT_TRUE(host->readUntil("\"link\":\"disconnected\""));
  EXPECT_TRUE(shows("Anna's Pixel \u00B7 link lost \u00B7 not connected"));

  ASSERT_TRUE(host->writeLine("quit"));
  EXPECT_TRUE(host->readUntil("\"event\":\"unInitPlugin\""));
}
