// The wrapper over the real media library: offers it cannot take end the session by themselves, with the
// end reason the window turns into a stop with a reason, within seconds.
#include <gtest/gtest.h>

#include <condition_variable>

#include "LiveThreadCount.h"
#include "NimbraLibrary.h"
#include "NimbraWrapper.h"
#include "platform/window/HeadlessWindowSystem.h"
#include "platform/window/WindowSystem.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// A well-formed offer of one bundled video section in `codec` (rtpmap text) with fmtp `parameters`.
std::string offerIn(const std::string& codec, const std::string& parameters) {
  std::string fingerprint;
  for (int i = 0; i < 32; ++i) {
    fingerprint += (i > 0 ? ":" : "") + std::string("AB");
  }
  return "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
         "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\n"
         "a=ice-ufrag:Wq3x\r\na=ice-pwd:7eWvZ0n9c1YdQx2LkP3sVb8m\r\na=fingerprint:sha-256 " +
         fingerprint + "\r\na=setup:actpass\r\na=mid:0\r\na=sendonly\r\na=rtcp-mux\r\na=rtpmap:96 " + codec + "\r\n" +
         (parameters.empty() ? "" : "a=fmtp:96 " + parameters + "\r\n");
}

TEST(NimbraWrapperOverTheLibrary, OffersItCannotTakeEndTheSessionWithAReason) {
  if (!NimbraLibrary::mediaSupported()) {
    GTEST_SKIP() << "the media library finds no WebRTC elements on this machine";
  }
  LogCapture log;
  // The renderer draws into a window of the platform's: a headless one here.
  auto headless = std::make_unique<platform::HeadlessWindowSystem>();
  platform::HeadlessWindowSystem* windows = headless.get();
  std::unique_ptr<platform::WindowSystem> previous = platform::setWindowSystem(std::move(headless));
  const platform::WindowHandle preview = windows->createWindow(nullptr, platform::Rect{0, 0, 320, 180}, nullptr);
  struct Case {
    const char* name;
    std::string offer;
    bool portTaken;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"port taken", offerIn("H264/90000", "packetization-mode=1;profile-level-id=42e01f"), true,
       "the local UDP port is taken or unusable"},
      {"no decodable video", offerIn("AV1/90000", ""), false, "the offer's video is in no codec we decode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<IpCameraVideoDecoderState, IpCameraVideoDecoderEndReason>> reports;
    HeldUdpPort held;
    ASSERT_NE(held.port(), 0);
    {
      NimbraWrapper wrapper(preview, nullptr, nullptr,
                            [&](IpCameraVideoDecoderState state, IpCameraVideoDecoderEndReason reason) {
                              std::lock_guard<std::mutex> lock(mutex);
                              reports.emplace_back(state, reason);
                              changed.notify_all();
                            });
      const auto started = std::chrono::steady_clock::now();
      ASSERT_GT(wrapper.initNimbra(c.offer.c_str(), nullptr, c.portTaken ? held.port() : 0), 0);
      std::unique_lock<std::mutex> lock(mutex);
      // Within the connect time-out: the library says why before the wrapper's own watch would.
      ASSERT_TRUE(changed.wait_for(lock, 9s, [&] { return reports.size() >= 2; }));
      EXPECT_EQ(reports[1].first, DECODER_STATE_STOPPED);
      EXPECT_EQ(reports[1].second, END_REASON_STREAM_END);
      std::printf("%s: ended %lld ms after the start\n", c.name,
                  static_cast<long long>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                          .count()));
    }
    EXPECT_TRUE(log.contains(c.logged));
    EXPECT_EQ(reports.size(), 2u);  // the close says nothing more
  }
  EXPECT_TRUE(LiveThreadCount::waitForNone(10s));
  windows->destroyWindow(preview);
  platform::setWindowSystem(std::move(previous));
}

}  // namespace
