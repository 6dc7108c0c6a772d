/*
 * Streams from SrtpStreamer over loopback UDP into FFmpeg's SDP demuxer, then decodes the pictures
 * and checks the stamps they carry; a second test shows that a receiver with another key reads no
 * packet. The SDP file is the receiver's only source for port, codec and key. The receiver is
 * opened before the streamer starts, since UDP packets sent to a port nobody has bound are lost. A
 * Deadline hooked into the format context bounds FFmpeg's blocking calls.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FfmpegPointers.h"
#include "FrameStamp.h"
#include "SrtpStreamer.h"
#include "hostcore/HostCore.h"
#include "support/TestSupport.h"
#include "vcam-link/Base64.h"
#include "vcam-link/SecureRandom.h"

namespace {

using vcamphone::SrtpStreamer;

// avformat_close_input wants the address of the pointer so that it can null it; the by-value
// parameter provides one to null.
struct InputDeleter {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;

// Reads of the receiver give up at this time, so a stream that never comes fails the test, not the run.
struct Deadline {
  std::chrono::steady_clock::time_point at;
  // FFmpeg polls this during blocking I/O, and a nonzero result aborts the call. The context keeps
  // only the raw pointer, so the Deadline must outlive it.
  static int expired(void* opaque) {
    return std::chrono::steady_clock::now() >= static_cast<Deadline*>(opaque)->at ? 1 : 0;
  }
};

// A 16-byte AES key followed by a 14-byte salt; 30 bytes make 40 base64 characters with no
// padding.
std::string freshKey() { return vclink::Base64::encode(*vclink::SecureRandom::bytes(30)); }

// An SDP for the stream as the plug-in writes one: for H.264 with its fixed parameter sets (a Main
// profile SPS of another size), which the stream's own in-band parameter sets must override.
std::string sdpFor(uint16_t port, bool h265, const std::string& key) {
  // The H.265 variant carries no parameter sets, so its decoder depends entirely on those in the
  // stream.
  std::string media =
      h265 ? "m=video " + std::to_string(port) + " RTP/AVP 98\r\na=rtpmap:98 H265/90000\r\n"
           : "m=video " + std::to_string(port) +
                 " RTP/AVP 96\r\nb=AS:13423\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1; "
                 "sprop-parameter-sets=J00AKppkA8ARPyzUBAQFAAADA+kAAOpg6GAAmJgAAmJau8uNDAATEwAATEtXeXCg,"
                 "KO48gA==; profile-level-id=4D002A\r\n";
  // The crypto line follows the m= line and so belongs to that media section; its key has to equal
  // the one given to the streamer.
  return "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=No Name\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" + media +
         "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "\r\n";
}

// The parameter picks the codec: true is H.265, false is H.264.
class SrtpStreamReceiveTest : public ::testing::TestWithParam<bool> {
 protected:
  // The level is global to the process, not tied to a context.
  void SetUp() override { av_log_set_level(AV_LOG_FATAL); }

  // Opens the receiver on a fresh port (so that it listens before the sender starts).
  InputPtr openReceiver(uint16_t port, bool h265, const std::string& key, Deadline* deadline) {
    const std::string path = m_dir.path() + "/stream.sdp";
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before FFmpeg opens it.
    std::ofstream(path) << sdpFor(port, h265, key);
    // Allocated by hand because the interrupt callback must be in place before avformat_open_input
    // runs.
    AVFormatContext* raw = avformat_alloc_context();
    raw->interrupt_callback = AVIOInterruptCB{&Deadline::expired, deadline};
    vcamphone::Dictionary options;
    // The SDP is read as a file but opens RTP, SRTP and UDP beneath it; FFmpeg's default list for
    // a file input would refuse those.
    options.set("protocol_whitelist", "file,udp,rtp,srtp,crypto");
    // On failure avformat_open_input frees the context it was given, so nothing is left to close
    // here.
    if (avformat_open_input(&raw, path.c_str(), av_find_input_format("sdp"), options.address()) < 0) {
      return InputPtr();
    }
    return InputPtr(raw);
  }

  TempDir m_dir;
};

TEST_P(SrtpStreamReceiveTest, DecodesStampedFramesInOrder) {
  const bool h265 = GetParam();
  SrtpStreamer::Settings settings;
  settings.width = 320;
  settings.height = 180;
  SrtpStreamer streamer(settings);
  if (h265 && !streamer.canEncodeH265()) {
    GTEST_SKIP() << "no libx265 in this FFmpeg";
  }
  const uint16_t port = Utils_GetAvailableUdpPort();
  ASSERT_NE(port, 0);
  const std::string key = freshKey();
  // One limit of 30 s for the opening and all reads together. Declared before input, so it is
  // still there when input is closed.
  Deadline deadline{std::chrono::steady_clock::now() + std::chrono::seconds(30)};
  InputPtr input = openReceiver(port, h265, key, &deadline);
  ASSERT_TRUE(input);

  // Taken before the streamer starts, so it is a lower bound for each stamp.
  const uint64_t startedUs = FrameStamp::nowUs();
  vcamphone::StreamInfo info;
  std::string error;
  ASSERT_TRUE(streamer.start("127.0.0.1", port, key, h265, &info, &error)) << error;
  EXPECT_EQ(info.mediaFormat, h265 ? 2 : 1);
  EXPECT_TRUE(info.parametersSet.getString("SPS"));
  EXPECT_TRUE(info.parametersSet.getString("PPS"));
  if (h265) {
    EXPECT_TRUE(info.parametersSet.getString("VPS"));
    EXPECT_EQ(info.parametersSet.getInt("profile"), 1);  // Main
  }

  const AVCodec* codec = avcodec_find_decoder(h265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  ASSERT_NE(codec, nullptr);
  vcamphone::CodecContextPtr decoder(avcodec_alloc_context3(codec));
  // These parameters come from the SDP, not from received packets, so the decoder can be opened
  // before any packet is read.
  ASSERT_EQ(avcodec_parameters_to_context(decoder.get(), input->streams[0]->codecpar), 0);
  ASSERT_EQ(avcodec_open2(decoder.get(), codec, nullptr), 0);
  vcamphone::PacketPtr packet(av_packet_alloc());
  vcamphone::FramePtr frame(av_frame_alloc());

  std::vector<FrameStamp::Value> stamps;
  // Ends with ten stamps or with a failed read, which is also how the deadline shows; the count
  // after the loop tells the two apart.
  while (stamps.size() < 10 && av_read_frame(input.get(), packet.get()) >= 0) {
    if (avcodec_send_packet(decoder.get(), packet.get()) == 0) {
      // A packet may yield no picture yet or several, so the decoder is drained until it has none
      // left.
      while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
        // For H.264 the SDP announces another size, so 320x180 shows that the in-band parameter
        // sets won.
        EXPECT_EQ(frame->width, 320);
        EXPECT_EQ(frame->height, 180);
        // A picture whose stamp cannot be read is skipped without failing; it just does not count
        // towards the ten.
        if (const std::optional<FrameStamp::Value> stamp = FrameStamp::read(*frame)) {
          stamps.push_back(*stamp);
        }
        av_frame_unref(frame.get());
      }
    }
    // av_read_frame hands over a new reference each time, which has to be released before the next
    // read.
    av_packet_unref(packet.get());
  }
  streamer.stop();
  // Must be an assertion, because front() and back() below need a filled vector.
  ASSERT_GE(stamps.size(), 10u) << "too few stamped frames arrived";
  for (size_t i = 1; i < stamps.size(); ++i) {
    // Numbers must rise but may skip, so 4, 5, 7 passes while 5, 5 fails; send times may be equal.
    EXPECT_GT(stamps[i].frameNumber, stamps[i - 1].frameNumber);
    EXPECT_GE(stamps[i].sendTimeUs, stamps[i - 1].sendTimeUs);
  }
  EXPECT_GE(stamps.front().sendTimeUs, startedUs);
  // Sender and receiver run in one process and use the same clock, so the stamps can be compared
  // with it directly.
  EXPECT_LE(stamps.back().sendTimeUs, FrameStamp::nowUs());
  EXPECT_GT(streamer.framesSent(), 0u);
  // The first packet left between frame 0's stamp and now.
  EXPECT_GT(streamer.firstPacketLagUs(), 0u);
  EXPECT_LE(streamer.firstPacketLagUs(), FrameStamp::nowUs() - startedUs);
}

// The name generator makes the test names end in H264 or H265 instead of an index.
INSTANTIATE_TEST_SUITE_P(Codecs, SrtpStreamReceiveTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "H265" : "H264"; });

TEST(SrtpStream, AReceiverWithAnotherKeyGetsNothing) {
  av_log_set_level(AV_LOG_FATAL);
  TempDir dir;
  SrtpStreamer::Settings settings;
  settings.width = 320;
  settings.height = 180;
  SrtpStreamer streamer(settings);
  const uint16_t port = Utils_GetAvailableUdpPort();
  ASSERT_NE(port, 0);
  const std::string path = dir.path() + "/stream.sdp";
  // This key and the one passed to start() below come from separate freshKey() calls, so they
  // differ.
  std::ofstream(path) << sdpFor(port, false, freshKey());
  // The stream is protected: packets that fail authentication never reach the demuxer.
  Deadline deadline{std::chrono::steady_clock::now() + std::chrono::milliseconds(1500)};
  AVFormatContext* raw = avformat_alloc_context();
  raw->interrupt_callback = AVIOInterruptCB{&Deadline::expired, &deadline};
  vcamphone::Dictionary options;
  options.set("protocol_whitelist", "file,udp,rtp,srtp,crypto");
  // Opening succeeds despite the wrong key, since no packet has been checked yet.
  ASSERT_EQ(avformat_open_input(&raw, path.c_str(), av_find_input_format("sdp"), options.address()), 0);
  InputPtr input(raw);
  vcamphone::StreamInfo info;
  std::string error;
  ASSERT_TRUE(streamer.start("127.0.0.1", port, freshKey(), false, &info, &error)) << error;
  vcamphone::PacketPtr packet(av_packet_alloc());
  // Success is a read that fails, normally when the 1.5 s deadline aborts it, so that time is kept
  // short.
  EXPECT_LT(av_read_frame(input.get(), packet.get()), 0);
  streamer.stop();
}

}  // namespace
