// A real peer reads our SDP file: the ffmpeg command-line tool sends an SRTP stream to 127.0.0.1, and
// libavformat opens the file that our stream-start body wrote for it, with the options the stream decoder
// uses, and libavcodec decodes frames from it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "ProtocolRtspStartedData.h"
#include "hostcore/HostCore.h"
#include "protocol/ProtocolCmdText.h"
#include "support/AvFrames.h"
#include "support/SrtpTestKey.h"
#include "support/TestSupport.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kWhiteList = "file,http,https,rtp,udp,tcp,tls";

// A child process with its output in a file; stopped by its pid within a bounded time when it goes.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& arguments, const std::string& outputPath) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return m_pid > 0; }

  // The exit status once the process ended within the time, else nothing (it keeps running).
  std::optional<int> waitFor(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (m_pid > 0) {
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (Clock::now() >= deadline) {
        return std::nullopt;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  void stop() {
    if (m_pid <= 0) {
      return;
    }
    ::kill(m_pid, SIGTERM);
    if (!waitFor(2000ms)) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
      m_pid = -1;
    }
  }

 private:
  pid_t m_pid = -1;
};

struct FormatCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

struct Received {
  bool opened = false;
  int frames = 0;
  int width = 0;
  int height = 0;
  std::string leftoverOptions;  // the options that no layer of libavformat took
};

int interruptAfterDeadline(void* opaque) { return Clock::now() >= *static_cast<Clock::time_point*>(opaque) ? 1 : 0; }

// Opens the SDP file the way the stream decoder does and decodes until `wanted` frames or the deadline.
Received receive(const std::string& sdpPath, int wanted, Clock::duration budget) {
  Received result;
  Clock::time_point deadline = Clock::now() + budget;
  AVFormatContext* raw = avformat_alloc_context();
  // Nothing may block past the deadline, whether packets arrive or not.
  raw->interrupt_callback.callback = &interruptAfterDeadline;
  raw->interrupt_callback.opaque = &deadline;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "timeout", "5000000", 0);
  av_dict_set(&options, "max_delay", "1000", 0);
  av_dict_set(&options, "protocol_whitelist", kWhiteList, 0);
  const int opened = avformat_open_input(&raw, sdpPath.c_str(), nullptr, &options);
  for (const AVDictionaryEntry* entry = nullptr; (entry = av_dict_get(options, "", entry, AV_DICT_IGNORE_SUFFIX));) {
    result.leftoverOptions += std::string(entry->key) + " ";
  }
  av_dict_free(&options);
  if (opened < 0) {
    return result;
  }
  std::unique_ptr<AVFormatContext, FormatCloser> input(raw);
  result.opened = true;
  if (avformat_find_stream_info(input.get(), nullptr) < 0) {
    return result;
  }
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream < 0 || codec == nullptr) {
    return result;
  }
  AvCodecContextPtr decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), input->streams[stream]->codecpar) < 0 ||
      avcodec_open2(decoder.get(), codec, nullptr) < 0) {
    return result;
  }
  AvPacketPtr packet(av_packet_alloc());
  AvFramePtr frame(av_frame_alloc());
  while (result.frames < wanted && Clock::now() < deadline && av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == stream && avcodec_send_packet(decoder.get(), packet.get()) >= 0) {
      while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
        ++result.frames;
        result.width = frame->width;
        result.height = frame->height;
      }
    }
    av_packet_unref(packet.get());
  }
  return result;
}

bool hasEncoder(const std::string& name, const std::string& scratch) {
  ChildProcess list({"ffmpeg", "-hide_banner", "-encoders"}, scratch);
  return list.started() && list.waitFor(10s) == 0 && readFile(scratch).find(" " + name + " ") != std::string::npos;
}

class SdpPeer : public testing::Test {
 protected:
  void SetUp() override {
    av_log_set_level(AV_LOG_QUIET);
    m_port = Utils_GetAvailableUdpPort();
    ASSERT_NE(m_port, 0);
  }

  // The sender: a moving test picture, SRTP with the key, to our port.
  std::unique_ptr<ChildProcess> startSender(const std::string& key, const std::vector<std::string>& codecArguments) {
    std::vector<std::string> arguments = {"ffmpeg",    "-hide_banner",
                                          "-loglevel", "error",
                                          "-nostdin",  "-re",
                                          "-f",        "lavfi",
                                          "-i",        "testsrc=size=320x240:rate=25",
                                          "-t",        "30"};
    arguments.insert(arguments.end(), codecArguments.begin(), codecArguments.end());
    for (const char* argument :
         {"-pix_fmt", "yuv420p", "-f", "rtp", "-srtp_out_suite", "AES_CM_128_HMAC_SHA1_80", "-srtp_out_params"}) {
      arguments.emplace_back(argument);
    }
    arguments.push_back(key);
    arguments.push_back("srtp://127.0.0.1:" + std::to_string(m_port));
    auto sender = std::make_unique<ChildProcess>(arguments, m_folder.path() + "/sender.log");
    EXPECT_TRUE(sender->started());
    return sender;
  }

  // Our SDP file for the stream, made from the phone's stream-start text the way the session gets it.
  std::string writeOurSdp(const std::string& key, const std::string& media) {
    const std::string text = R"({"ver":"1","cmd":1,"data":{"prefix":"srtp://","url":"127.0.0.1","port":)" +
                             std::to_string(m_port) + R"(,"key":")" + key + "\"" + media + "}}";
    m_cmd = parseProtocolCmd(text.c_str());
    EXPECT_NE(m_cmd, nullptr);
    if (!m_cmd) {
      return std::string();
    }
    std::string path = m_cmd->dataAs<ProtocolRtspStartedData>()->getLocator();
    EXPECT_FALSE(path.empty());
    return path;
  }

  TempDir m_folder;
  ScopedEnv m_appData{"APPDATA", m_folder.path().c_str()};
  uint16_t m_port = 0;
  std::unique_ptr<ProtocolCmd> m_cmd;
};

TEST_F(SdpPeer, H264StreamDecodesWithTheRightKeyOnly) {
  const std::string key = randomSrtpKey();
  auto sender = startSender(key, {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "10"});
  const std::string path = writeOurSdp(key, R"(,"mediaFormat":1)");
  ASSERT_FALSE(path.empty());

  const Received good = receive(path, 10, 8s);
  EXPECT_TRUE(good.opened);
  EXPECT_GE(good.frames, 10) << readFile(m_folder.path() + "/sender.log");
  // The real parameter sets come in-band: the built-in ones in the file only start the decoder.
  EXPECT_EQ(good.width, 320);
  EXPECT_EQ(good.height, 240);
  // The white list is taken by the format layer; SRTP is handled inside the RTP demuxer (no "srtp" entry needed).
  EXPECT_EQ(good.leftoverOptions.find("protocol_whitelist"), std::string::npos) << good.leftoverOptions;

  // The same stream, an SDP file with another key: nothing decodes, and the receiver gives up in time.
  const std::string wrong = writeOurSdp(randomSrtpKey(), R"(,"mediaFormat":1)");
  ASSERT_FALSE(wrong.empty());
  const auto started = Clock::now();
  const Received bad = receive(wrong, 1, 3s);
  EXPECT_LT(Clock::now() - started, 5s);
  EXPECT_EQ(bad.frames, 0);
}

TEST_F(SdpPeer, H265StreamDecodesWithParameterSetsFromTheSendersSdp) {
  if (!hasEncoder("libx265", m_folder.path() + "/encoders.txt")) {
    GTEST_SKIP()
        << "this ffmpeg has no H.265 encoder (libx265); the H.265 SDP form is covered by the golden bytes only";
  }
  const std::string key = randomSrtpKey();
  const std::string senderSdp = m_folder.path() + "/sender.sdp";
  // Global headers make the sender put its parameter sets into its SDP; payload type 98 as our file says.
  auto sender = startSender(key, {"-c:v", "libx265", "-preset", "ultrafast", "-tune", "zerolatency", "-flags",
                                  "+global_header", "-x265-params", "log-level=none:keyint=10:repeat-headers=1",
                                  "-payload_type", "98", "-sdp_file", senderSdp});
  std::string described;
  for (const auto deadline = Clock::now() + 10s; Clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
    described = readFile(senderSdp);
    if (described.find("a=crypto") != std::string::npos) {
      break;
    }
  }
  std::smatch vps, sps, pps;
  ASSERT_TRUE(std::regex_search(described, vps, std::regex("sprop-vps=([A-Za-z0-9+/=]+)"))) << described;
  ASSERT_TRUE(std::regex_search(described, sps, std::regex("sprop-sps=([A-Za-z0-9+/=]+)"))) << described;
  ASSERT_TRUE(std::regex_search(described, pps, std::regex("sprop-pps=([A-Za-z0-9+/=]+)"))) << described;

  const std::string path =
      writeOurSdp(key, R"(,"mediaFormat":2,"parametersSet":{"VPS":")" + vps[1].str() + R"(","SPS":")" + sps[1].str() +
                           R"(","PPS":")" + pps[1].str() + R"(","profile":1,"level":60,"tier":0})");
  ASSERT_FALSE(path.empty());
  ASSERT_NE(readFile(path).find("a=rtpmap:98 H265/90000"), std::string::npos);

  const Received good = receive(path, 10, 8s);
  EXPECT_TRUE(good.opened);
  EXPECT_GE(good.frames, 10) << readFile(m_folder.path() + "/sender.log");
  EXPECT_EQ(good.width, 320);
  EXPECT_EQ(good.height, 240);
}

}  // namespace
