// The library's parts that need no network: the offer narrowing, the answer hints, the preview renderer
// and the trace file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "RtcTestPeer.h"
#include "platform/render/Bitmap.h"
#include "platform/rtc/AnswerHints.h"
#include "platform/rtc/GstPointers.h"
#include "platform/rtc/Nimbra20.h"
#include "platform/rtc/OfferFilter.h"
#include "platform/rtc/RtcConnection.h"
#include "platform/window/WindowSystem.h"
#include "support/TestSupport.h"

namespace {

using platform::rtc::OfferFilter;

// A browser's offer order: VP8 (with its rtx), H.264 without and with fragmentation, AV1, VP9.
constexpr char kBrowserOffer[] =
    "v=0\r\no=- 1 0 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99 45 100\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n"
    "a=rtpmap:96 VP8/90000\r\na=rtcp-fb:96 nack\r\na=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n"
    "a=rtpmap:98 H264/90000\r\na=fmtp:98 packetization-mode=0;profile-level-id=42e01f\r\n"
    "a=rtpmap:99 H264/90000\r\na=fmtp:99 packetization-mode=1;profile-level-id=42e01f\r\n"
    "a=rtpmap:45 AV1/90000\r\na=rtcp-fb:45 nack\r\na=rtpmap:100 VP9/90000\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:1\r\na=rtpmap:111 opus/48000/2\r\n";

// The video section of an SDP text flattened into two strings, so that a test can compare the
// format list whole and search the attributes.
struct Media {
  std::string formats;  // "96 99"
  // One "key:value" line for each attribute, newline included. A search that ends in "\n"
  // therefore also proves that nothing follows the value.
  std::string attributes;
};

// Parses the text again with GStreamer instead of searching it raw, so audio lines cannot satisfy
// a check meant for video. Expects one video section: the formats of a second would join on
// without a space.
Media videoOf(const std::string& text) {
  GstSDPMessage* parsed = nullptr;
  EXPECT_EQ(gst_sdp_message_new_from_text(text.c_str(), &parsed), GST_SDP_OK);
  platform::rtc::SdpMessagePtr message(parsed);
  Media result;
  for (guint m = 0; m < gst_sdp_message_medias_len(message.get()); ++m) {
    // The media and its attributes belong to the parsed message, so their text is copied into the
    // result while the message is still held.
    const GstSDPMedia* media = gst_sdp_message_get_media(message.get(), m);
    if (std::strcmp(media->media, "video") != 0) {
      continue;
    }
    for (guint f = 0; f < gst_sdp_media_formats_len(media); ++f) {
      result.formats += (f == 0 ? "" : " ") + std::string(gst_sdp_media_get_format(media, f));
    }
    for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
      const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
      // A flag attribute such as "sendonly" may have a null value, which must not reach
      // std::string; it is written as "sendonly:".
      result.attributes += std::string(attribute->key) + ":" + (attribute->value ? attribute->value : "") + "\n";
    }
  }
  return result;
}

struct NarrowCase {
  const char* name;
  bool vp8;
  // The payload types expected to stay, in their expected order.
  const char* formats;
};

class OfferNarrowing : public ::testing::TestWithParam<NarrowCase> {};

// What stays keeps the sender's order, H.264 without fragmentation last; the rest goes with its lines.
TEST_P(OfferNarrowing, KeepsOnlyDecodableFormatsInTheSendersOrder) {
  const bool vp8 = GetParam().vp8;
  // The predicate says yes to whatever is not VP8, so the loss of AV1 and rtx below comes from the
  // filter itself and not from this answer.
  const OfferFilter::Result result = OfferFilter::filter(
      kBrowserOffer, [vp8](OfferFilter::Codec codec) { return codec != OfferFilter::Codec::VP8 || vp8; });
  ASSERT_EQ(result.error, 0) << result.reason;
  const Media video = videoOf(result.text);
  EXPECT_EQ(video.formats, GetParam().formats);
  EXPECT_EQ(video.attributes.find("AV1"), std::string::npos);
  EXPECT_EQ(video.attributes.find("rtx"), std::string::npos);
  // The rtx format 97 points at VP8 by "apt=96". That line has to go even in the case where 96
  // itself stays.
  EXPECT_EQ(video.attributes.find("apt=96"), std::string::npos);
  EXPECT_NE(result.text.find("opus/48000"), std::string::npos) << "other media lines pass unchanged";
}

// From 96 97 98 99 45 100, the rtx 97 and the AV1 45 drop out, and 98 moves to the end for its
// packetization-mode=0. That leaves 96 99 100 98, and without a VP8 decoder 99 100 98.
INSTANTIATE_TEST_SUITE_P(Decoders, OfferNarrowing,
                         ::testing::Values(NarrowCase{"AllDecoders", true, "96 99 100 98"},
                                           NarrowCase{"NoVp8", false, "99 100 98"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct GatherCase {
  const char* name;
  const char* candidates;  // the offer's candidate lines
  // Handed to gatherAddresses as an argument, so the process's real environment is not touched.
  // Null means that nothing is set there.
  const char* environment;
  // Looked at only when the environment is null, since a list from there decides by itself.
  bool loopbackOnly;
};

class GatherAddresses : public ::testing::TestWithParam<GatherCase> {};

// A phone on this machine (every candidate on 127.0.0.0/8) is met on loopback only; any other offer, one
// without candidates included, gets every interface, and a configured list wins.
TEST_P(GatherAddresses, FollowTheOffersCandidates) {
  const std::string offer = std::string("v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n") + GetParam().candidates;
  // The configured list is empty here, which leaves the choice to the environment text and then to
  // the offer.
  const std::vector<std::string> chosen =
      platform::rtc::RtcConnection::gatherAddresses(offer, {}, GetParam().environment);
  if (GetParam().environment != nullptr) {
    EXPECT_EQ(chosen, (std::vector<std::string>{"10.1.2.3", "127.0.0.1"}));
  } else if (GetParam().loopbackOnly) {
    EXPECT_EQ(chosen, std::vector<std::string>{"127.0.0.1"});
  } else {
    // The other addresses differ from machine to machine, so loopback is the one that can be named
    // here.
    EXPECT_NE(std::find(chosen.begin(), chosen.end(), "127.0.0.1"), chosen.end()) << "loopback is an interface too";
  }
  // The configured address comes back alone in every case, whatever the environment text or the
  // offer's candidates say.
  EXPECT_EQ(platform::rtc::RtcConnection::gatherAddresses(offer, {"192.0.2.7"}, "127.0.0.1"),
            std::vector<std::string>{"192.0.2.7"});
}

INSTANTIATE_TEST_SUITE_P(Offers, GatherAddresses,
                         ::testing::Values(GatherCase{"Loopback",
                                                      "a=candidate:1 1 UDP 2015363327 127.0.0.1 50000 typ host\r\n"
                                                      "a=candidate:2 1 UDP 2015363000 127.0.0.2 50002 typ host\r\n",
                                                      nullptr, true},
                                           GatherCase{"LoopbackAndLan",
                                                      "a=candidate:1 1 UDP 2015363327 127.0.0.1 50000 typ host\r\n"
                                                      "a=candidate:2 1 UDP 2015363000 192.168.1.20 50002 typ host\r\n",
                                                      nullptr, false},
                                           GatherCase{"NoCandidates", "", nullptr, false},
                                           GatherCase{"FromTheEnvironment", "", "10.1.2.3,127.0.0.1", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The rate goes in as bits per second and comes out as kilobits: 8000000 gives a maximum of 8000,
// with 2500 to start and 1250 as the least. At 1000000 all three are 1000, so neither the start
// nor the least rate goes above the maximum.
TEST(AnswerHints, GiveTheBitrateHintsToTheChosenFormat) {
  const std::string vp8 =
      "v=0\r\no=- 1 0 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\n";
  // This format has no fmtp line of its own, so one has to be made for it.
  const Media added = videoOf(platform::rtc::AnswerHints::apply(vp8, 8000000));
  EXPECT_NE(added.attributes.find("fmtp:96 x-google-start-bitrate=2500;x-google-min-bitrate=1250;"
                                  "x-google-max-bitrate=8000\n"),
            std::string::npos)
      << added.attributes;
  EXPECT_NE(platform::rtc::AnswerHints::apply(vp8, 8000000).find("b=AS:8000"), std::string::npos);

  const std::string h264 =
      "v=0\r\no=- 1 0 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 99\r\n"
      "a=rtpmap:99 H264/90000\r\na=fmtp:99 packetization-mode=1\r\n";
  // An existing fmtp line is extended after a semicolon; its own packetization-mode stays in
  // front.
  const Media appended = videoOf(platform::rtc::AnswerHints::apply(h264, 1000000));
  EXPECT_NE(appended.attributes.find("fmtp:99 packetization-mode=1;x-google-start-bitrate=1000;"
                                     "x-google-min-bitrate=1000;x-google-max-bitrate=1000\n"),
            std::string::npos)
      << appended.attributes;
  // Text that is not SDP comes back as it was, not emptied.
  EXPECT_EQ(platform::rtc::AnswerHints::apply("not sdp", 1000000), "not sdp");
}

// An NV12 picture of two planes apart, each with a row pitch wider than the picture.
struct Nv12Picture {
  static constexpr size_t kWidth = 32;
  static constexpr size_t kHeight = 18;
  // Leaves 8 bytes of padding after the 32 of each row.
  static constexpr size_t kPitch = 40;
  // 235 is white in video-range luma and 16 is black; 128 in both chroma bytes means no colour.
  std::vector<uint8_t> luma = std::vector<uint8_t>(kPitch * kHeight, 235);
  // NV12 has one chroma row for two luma rows, with U and V interleaved, so a chroma row is as
  // wide as a luma row: 40 * 9 = 360 bytes.
  std::vector<uint8_t> chroma = std::vector<uint8_t>(kPitch * kHeight / 2, 128);
  // From here on the members hold each other's addresses: frame to buffer to record to device and
  // texture. They point into this object, so a copy would still lead to the original's texture.
  NB_Texture2D texture{};
  NB_Device device{&texture};
  NB_TextureRecord record{&device, &texture};
  NB_VideoBuffer buffer{static_cast<uint32_t>(kWidth), static_cast<uint32_t>(kHeight), 0, &record};
  NB_VideoFrame frame{};

  Nv12Picture() {
    texture.desc =
        NB_Texture2DDesc{static_cast<uint32_t>(kWidth), static_cast<uint32_t>(kHeight), NB_TEXTURE_FORMAT_NV12, 0};
    texture.planes[0] = luma.data();
    texture.planes[1] = chroma.data();
    texture.pitches[0] = static_cast<uint32_t>(kPitch);
    texture.pitches[1] = static_cast<uint32_t>(kPitch);
    frame.buffer = &buffer;
    // Padding past the picture's width is never read as picture.
    for (size_t row = 0; row < kHeight; ++row) {
      // Black padding beside a white picture makes a wrong row width visible: it would darken the
      // right edge.
      std::memset(luma.data() + row * kPitch + kWidth, 16, kPitch - kWidth);
    }
  }
};

TEST(RtcRenderer, DrawsIntoTheWindowKeepingTheAspect) {
  platform::WindowSystem& windows = platform::windowSystem();
  const platform::WindowHandle window = windows.createWindow(nullptr, platform::Rect{0, 0, 64, 64}, nullptr);
  ASSERT_NE(window, nullptr);
  // Needed before the first frame, because a hidden window is not drawn into.
  windows.showWindow(window, true);
  NB_RenderConfig config{reinterpret_cast<uint64_t>(window), 1, 0};
  const int64_t renderer = createRender(&config);
  ASSERT_GT(renderer, 0);

  Nv12Picture picture;
  EXPECT_EQ(renderFrame(renderer, &picture.frame), 0);
  platform::render::Bitmap shown;
  ASSERT_TRUE(windows.captureWindow(window, &shown));
  // 32x18 in 64x64: 64x36 centred, black bars of 14 rows above and below; the picture white to its edge.
  EXPECT_EQ(shown.pixel(32, 5), 0xFF000000u);
  // The picture covers rows 14 to 49, so row 32 is inside it, while rows 5 and 58 are in the bars.
  EXPECT_EQ(shown.pixel(32, 32), 0xFFFFFFFFu);
  // At a scale of 2, column 63 shows the picture's last column, 31. Padding drawn or blended in
  // would make it darker than white.
  EXPECT_EQ(shown.pixel(63, 32), 0xFFFFFFFFu);
  EXPECT_EQ(shown.pixel(32, 58), 0xFF000000u);

  // A hidden window is not drawn into (and that is no error); a frame without an NV12 picture is.
  windows.showWindow(window, false);
  // Turns the picture black, so that drawing it by mistake would replace the white left in the
  // window by the first frame.
  std::memset(picture.luma.data(), 16, picture.luma.size());
  EXPECT_EQ(renderFrame(renderer, &picture.frame), 0);
  ASSERT_TRUE(windows.captureWindow(window, &shown));
  EXPECT_EQ(shown.pixel(32, 32), 0xFFFFFFFFu);
  picture.texture.desc.format = 87;
  // The window is still hidden, so the -1 shows that the frame is checked even when nothing would
  // be drawn.
  EXPECT_EQ(renderFrame(renderer, &picture.frame), -1);
  picture.buffer.textureRecord = nullptr;
  EXPECT_EQ(renderFrame(renderer, &picture.frame), -1);

  EXPECT_EQ(closeRender(renderer), 0);
  EXPECT_EQ(renderFrame(renderer, &picture.frame), -1);
  windows.destroyWindow(window);
}

TEST(RtcTrace, WritesTheConnectionsEventsOwnerOnly) {
  TempDir folder;
  // Set before the connection is made, or its "connection made" line would be missed.
  ASSERT_EQ(setDebugTraceConfig(folder.path().c_str(), "webrtc_wc_1.log", 0, 1), 0);
  NB_ConnectionConfig config{};
  const int64_t peer = createConnection(&config);
  ASSERT_GT(peer, 0);
  RtcTestPeer recorder;
  recorder.attach(peer);
  // This offer has no media line at all, so the connection ends with an error without needing a
  // phone.
  processSdp(peer, "v=0\r\no=- 1 0 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n", RtcTestPeer::answerCallback());
  int32_t error = 0;
  ASSERT_TRUE(recorder.waitError(&error, 10));
  closeConnection(peer);
  // The call takes no connection handle, so the setting outlives this peer; it is cleared here so
  // that later tests do not inherit it.
  setDebugTraceConfig(nullptr, nullptr, 0, 0);

  const std::string path = folder.path() + "/webrtc_wc_1.log";
  const std::string trace = readFile(path);
  EXPECT_NE(trace.find("peer " + std::to_string(peer) + ": connection made"), std::string::npos) << trace;
  EXPECT_NE(trace.find("error 2: the offer carries no video"), std::string::npos) << trace;
  EXPECT_NE(trace.find("connection closed"), std::string::npos) << trace;
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits. What remains must be read and write for the owner and
  // nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A folder that does not exist is refused.
  EXPECT_EQ(setDebugTraceConfig((folder.path() + "/missing").c_str(), "x.log", 0, 1), -1);
}

}  // namespace
