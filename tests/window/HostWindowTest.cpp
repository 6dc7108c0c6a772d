#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "StatusStrip.h"
#include "support/ChildProcess.h"
#include "support/PipeWireDaemon.h"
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

// A real host on the display with its link on a free port; its events are read from standard output.
struct RunningHost {
  std::unique_ptr<ChildProcess> process;
  uint16_t port = 0;
};
RunningHost startHost(const std::string& display, const std::string& folder, const std::vector<std::string>& extraArgs,
                      std::vector<std::string> environment) {
  RunningHost host;
  ChildProcess::Options options;
  options.argv = {std::string(VC_BIN_DIR) + "/vcam-host", "--port", "0", "--token", kToken};
  options.argv.insert(options.argv.end(), extraArgs.begin(), extraArgs.end());
  options.environment = std::move(environment);
  options.environment.push_back("DISPLAY=" + display);
  options.environment.push_back("XDG_CONFIG_HOME=" + folder);
  options.pipeStdin = true;
  options.pipeStdout = true;
  options.stderrPath = folder + "/host.err";
  host.process = ChildProcess::spawn(options);
  if (!host.process || !host.process->readUntil("\"event\":\"renderer\"")) {
    ADD_FAILURE() << "the host opened no window";
    return host;
  }
  const std::optional<std::string> listening = host.process->readUntil("\"link\":\"listening\"");
  if (!listening) {
    ADD_FAILURE() << "the host never listened";
    return host;
  }
  host.port = static_cast<uint16_t>(vclink::JsonValue::parse(*listening)->getInt("port").value_or(0));
  return host;
}

// Whether the host's strip comes to show this text within a bound (the host draws on its own thread).
bool stripShows(const std::string& folder, StatusStrip& expected, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int wrong = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    const platform::render::Bitmap shot =
        screenArea(folder, platform::Rect{0, 0, kPageWidth, kPageHeight + StatusStrip::kHeight});
    if (!shot.empty() && (wrong = wrongStripPixels(shot, expected, text)) == 0) {
      return true;
    }
  }
  ADD_FAILURE() << "the strip never said \"" << text << "\" (" << wrong << " pixels differ)";
  return false;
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
  RunningHost host = startHost(server.display(), files.path(), {}, {});
  ASSERT_NE(host.port, 0);
  const uint16_t port = host.port;
  auto shows = [&](const std::string& text) { return stripShows(files.path(), *expected, text); };

  EXPECT_TRUE(shows("No phone linked \u00B7 waiting for a phone on 127.0.0.1:" + std::to_string(port)));
  std::string error;
  vclink::UniqueFd phone = vclink::TcpSocket::connect("127.0.0.1", port, 5000, &error);
  ASSERT_TRUE(phone.valid()) << error;
  ASSERT_TRUE(vclink::TcpSocket::writeAll(
      phone.get(), vclink::LinkCodec::helloLine(vclink::LinkHello{"phone-1", "Anna's Pixel", 2, kToken}) + "\n", 5000));
  ASSERT_TRUE(host.process->readUntil("\"link\":\"connected\""));
  EXPECT_TRUE(shows("Anna's Pixel \u00B7 linked \u00B7 not connected"));
  phone.reset();
  ASSERT_TRUE(host.process->readUntil("\"link\":\"disconnected\""));
  EXPECT_TRUE(shows("Anna's Pixel \u00B7 link lost \u00B7 not connected"));

  ASSERT_TRUE(host.process->writeLine("quit"));
  EXPECT_TRUE(host.process->readUntil("\"event\":\"unInitPlugin\""));
}

// The stream's state comes from the plug-in's notifications: with PipeWire for the camera and the phone
// simulator streaming, the line says so, and says when the stream has stopped.
TEST(HostWindow, StatusLineFollowsThePluginsStream) {
  XvfbServer server(1280, 720);
  if (server.display().empty()) {
    GTEST_SKIP() << "no X server could start here: " << server.error();
  }
  ScopedEnv display("DISPLAY", server.display().c_str());
  TempDir files;
  std::string why;
  std::unique_ptr<StatusStrip> expected = StatusStrip::create(&why);
  ASSERT_TRUE(expected) << why;
  const std::unique_ptr<PipeWireDaemon> daemon = PipeWireDaemon::start(&why);
  ASSERT_TRUE(daemon) << why;

  RunningHost host = startHost(server.display(), files.path(), {"--auto-connect"}, daemon->environment());
  ASSERT_NE(host.port, 0);
  ChildProcess::Options phoneOptions;
  phoneOptions.argv = {std::string(VC_BIN_DIR) + "/vcam-phone",
                       "--port",
                       std::to_string(host.port),
                       "--token",
                       kToken,
                       "--name",
                       "Simulated phone"};
  phoneOptions.environment = daemon->environment();
  phoneOptions.stderrPath = files.path() + "/phone.err";
  std::unique_ptr<ChildProcess> phone = ChildProcess::spawn(phoneOptions);
  ASSERT_TRUE(phone);
  ASSERT_TRUE(host.process->readUntil(R"("notify":1042,"first":"vcam-phone-1","value":"0x10103")"))
      << "the plug-in never streamed";
  EXPECT_TRUE(stripShows(files.path(), *expected, "Simulated phone \u00B7 linked \u00B7 streaming"));
  // The user disconnects: the plug-in stops the stream.
  ASSERT_TRUE(host.process->writeLine("disconnect"));
  ASSERT_TRUE(host.process->readUntil(R"("notify":1042)"));
  EXPECT_TRUE(stripShows(files.path(), *expected, "Simulated phone \u00B7 linked \u00B7 stopped"));
  ASSERT_TRUE(host.process->writeLine("quit"));
  EXPECT_TRUE(host.process->readUntil("\"event\":\"unInitPlugin\""));
}
