/*
 * Turns stream-start commands into locators and checks the result: a network URL, the path of a
 * freshly written SDP file, or an empty text for a refusal. Most tests send JSON through
 * startCommand, take the body with dataAs and call getLocator, which does the validating and the
 * writing, so wroteSdpFile and sdpFilePath are asked only after it. The fixture points APPDATA at
 * a temporary folder, so a test starts without an SDP folder and cannot touch the user's own. The
 * later tests turn to the folder itself: links, file names, and leftovers of processes that have
 * ended.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ProtocolRtspStartedData.h"
#include "json/CJSonObject.h"
#include "platform/sys/PrivateFiles.h"
#include "platform/sys/TickCount.h"
#include "protocol/ProtocolCmdText.h"
#include "protocol/SdpFileFolder.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// 40 base64 characters without padding, so exactly the 30 bytes that the key check in
// RefusesPortsAndKeysOutOfRange asks for. A key of another length would make the SRTP cases fail
// with an empty locator.
constexpr const char* kKey = "P1KuC7A1RPL2u3OiWQt+kpNHAO+178C9OU7r9y72";
// The whole H.264 text up to the crypto line, with the built-in parameter sets. It is the expected
// result wherever the phone's sets are missing or unusable. These are ordinary literals, so \r\n
// is a real line end here, and the files are compared byte for byte.
constexpr const char* kH264Head =
    "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=No Name\r\nc=IN IP4 192.168.43.1\r\nt=0 0\r\n"
    "a=tool:libavformat 59.4.101\r\nm=video 40000 RTP/AVP 96\r\nb=AS:13423\r\na=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1; sprop-parameter-sets=J00AKppkA8ARPyzUBAQFAAADA+kAAOpg6GAAmJgAAmJau8uNDAATEwAATEtX"
    "eXCg,KO48gA==; profile-level-id=4D002A\r\n";
// The H.264 file up to its parameter sets: what follows is the phone's or the built-in ones.
constexpr const char* kH264MediaHead =
    "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=No Name\r\nc=IN IP4 192.168.43.1\r\nt=0 0\r\n"
    "a=tool:libavformat 59.4.101\r\nm=video 40000 RTP/AVP 96\r\nb=AS:13423\r\na=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1; ";
// Stops before the a=fmtp line, because that line carries the phone's sets and differs per case.
// Unlike the H.264 text it uses payload type 98 and has no b=AS line.
constexpr const char* kH265Head =
    "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=No Name\r\nc=IN IP4 192.168.43.1\r\nt=0 0\r\n"
    "a=tool:libavformat 59.4.101\r\nm=video 40000 RTP/AVP 98\r\na=rtpmap:98 H265/90000\r\n";

// Returns a snapshot, so a caller may delete the entries while it loops over the result. A folder
// that does not exist sets the error code and yields an empty list, so "no files" holds whether
// the folder was never made or is merely empty.
std::vector<fs::path> filesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    files.push_back(entry.path());
  }
  return files;
}

// Uses lstat, so a link reports its own mode and not that of its target. The mask drops the file
// type and keeps the permission bits with setuid, setgid and sticky. If lstat fails, the test is
// marked failed and the result is 0.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A stream start as the phone sends it, through the command parser.
std::unique_ptr<ProtocolCmd> startCommand(const std::string& data) {
  // The data is pasted into the envelope unchanged, so it must be a complete JSON object with its
  // braces.
  auto cmd = parseProtocolCmd((R"({"ver":"1","cmd":1,"data":)" + data + "}").c_str());
  EXPECT_NE(cmd, nullptr);
  return cmd;
}

class ProtocolRtspStartedDataTest : public testing::Test {
 protected:
  // Only builds the path. The folder appears when the code under test writes its first file, or
  // when a test makes it beforehand.
  std::string sdpFolder() const { return m_appData.path() + "/Ombrix"; }

  // Must stay declared before m_env: members are built in this order, and m_env takes its value
  // from this path. Destruction runs the other way round, so the folder outlives the environment
  // setting.
  TempDir m_appData;
  ScopedEnv m_env{"APPDATA", m_appData.path().c_str()};
};

// The address comes as "URL" here and as "url" in the other tests, so both spellings have to be
// read.
TEST_F(ProtocolRtspStartedDataTest, ReadsTheMembersOfTheBody) {
  auto cmd = startCommand(R"({"prefix":"rtsp://","URL":"10.0.0.2","port":8554,"w":1280,"h":720,"cameraId":1,"key":"",)"
                          R"("isWebRTC":1,"webRTCData":"v=0\r\n","mediaFormat":"2"})");
  const auto* body = cmd->dataAs<ProtocolRtspStartedData>();
  EXPECT_EQ(body->prefix(), "rtsp://");
  EXPECT_EQ(body->url(), "10.0.0.2");
  EXPECT_EQ(body->port(), 8554);
  EXPECT_EQ(body->width(), 1280);
  EXPECT_EQ(body->height(), 720);
  EXPECT_EQ(body->cameraId(), 1);
  EXPECT_EQ(body->key(), "");
  EXPECT_EQ(body->isWebRTC(), 1);
  EXPECT_EQ(body->webRTCData(), "v=0\r\n");
  ASSERT_NE(body->parametersSet(), nullptr);
  EXPECT_EQ(body->parametersSet()->m_mediaFormat, 1u);  // a format that is not a number is H.264

  // "webRTCData" counts only with "isWebRTC"; numbers of another kind keep 0; no "mediaFormat", no sets.
  cmd = startCommand(R"({"webRTCData":"v=0","port":"1","w":true,"parametersSet":{"SPS":"Z0I="}})");
  // Fetched again because assigning cmd destroyed the first command, and the earlier pointer must
  // not be used after that.
  body = cmd->dataAs<ProtocolRtspStartedData>();
  EXPECT_EQ(body->webRTCData(), "");
  EXPECT_EQ(body->port(), 0);
  EXPECT_EQ(body->width(), 0);
  EXPECT_EQ(body->parametersSet(), nullptr);
}

TEST_F(ProtocolRtspStartedDataTest, WritesTheSdpFileForSrtpExactly) {
  struct Case {
    const char* name;
    std::string data;
    std::string bytes;
  };
  // Has no opening brace, so that each case can wrap it and append its own members after the port.
  const std::string base = R"("prefix":"srtp://","url":"192.168.43.1","port":40000)";
  const std::string crypto = std::string("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:") + kKey + "\r\n";
  // In the first case the profile-level-id follows the phone's SPS, 42C01E instead of the built-in
  // 4D002A. With format 2 the sets and numbers of the phone are copied, level 93 for instance.
  // With format 3 the text is still H.265, but the given VPS is ignored, the sets stay blank and
  // the level is 90.
  const Case cases[] = {
      {"H.264 with the phone's parameter sets",
       "{" + base + R"(,"key":")" + kKey + R"(","mediaFormat":1,"parametersSet":{"SPS":"Z0LAHg==","PPS":"aM4PyA=="}})",
       kH264MediaHead + std::string("sprop-parameter-sets=Z0LAHg==,aM4PyA==; profile-level-id=42C01E\r\n") + crypto},
      // Sets the decoder could not use (an SPS too short for its profile and level, the kinds swapped, not
      // base64) give way to the built-in ones.
      {"H.264 SPS too short",
       "{" + base + R"(,"key":")" + kKey + R"(","mediaFormat":1,"parametersSet":{"SPS":"Z0I=","PPS":"aM4="}})",
       kH264Head + crypto},
      {"H.264 sets swapped",
       "{" + base + R"(,"key":")" + kKey + R"(","mediaFormat":1,"parametersSet":{"SPS":"aM4PyA==","PPS":"Z0LAHg=="}})",
       kH264Head + crypto},
      {"H.264 SPS not base64",
       "{" + base + R"(,"key":")" + kKey +
           R"(","mediaFormat":1,"parametersSet":{"SPS":"Z0LAHg==; x=1","PPS":"aM4PyA=="}})",
       kH264Head + crypto},
      {"H.264 without its PPS",
       "{" + base + R"(,"key":")" + kKey + R"(","mediaFormat":1,"parametersSet":{"SPS":"Z0LAHg=="}})",
       kH264Head + crypto},
      {"H.265",
       "{" + base + R"(,"key":")" + kKey +
           R"(","mediaFormat":2,"parametersSet":{"VPS":"QAEM","SPS":"QgEB","PPS":"RAHA","profile":1,"level":93,"tier":0}})",
       kH265Head +
           std::string("a=fmtp:98 packetization-mode=1; sprop-vps=QAEM; sprop-sps=QgEB; sprop-pps=RAHA; profile-id=1; "
                       "tier-flag=0; level-id=93\r\n") +
           crypto},
      {"no mediaFormat: H.264 even with sets",
       "{" + base + R"(,"key":")" + kKey + R"(","parametersSet":{"VPS":"QAEM"}})", kH264Head + crypto},
      {"format 3: H.265 with defaults",
       "{" + base + R"(,"key":")" + kKey + R"(","mediaFormat":3,"parametersSet":{"VPS":"QAEM"}})",
       kH265Head +
           std::string("a=fmtp:98 packetization-mode=1; sprop-vps=; sprop-sps=; sprop-pps=; profile-id=1; "
                       "tier-flag=0; level-id=90\r\n") +
           crypto},
      {"no key", "{" + base + "}", kH264Head + std::string("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    auto cmd = startCommand(c.data);
    auto* body = cmd->dataAs<ProtocolRtspStartedData>();
    // This call creates the file. The result is copied into a string because getLocator returns a
    // plain pointer.
    const std::string path = body->getLocator();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(readFile(path), c.bytes);
    EXPECT_TRUE(body->wroteSdpFile());
    EXPECT_EQ(body->sdpFilePath(), path);
    EXPECT_TRUE(ProtocolRtspStartedData::isSdpFilePath(path));
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(sdpFolder()));
    // The file holds the stream key, so only the owner may read it, and only the owner may enter
    // the folder.
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(sdpFolder()), 0700u);
    ASSERT_GE(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, 1);
    EXPECT_EQ(log.lines()[0].tag, "ProtocolRtspStartedData");
    EXPECT_NE(log.lines()[0].message.find("try create spd file in " + path), std::string::npos);
    // The log names the path but must not reveal the key.
    EXPECT_EQ(log.lines()[0].message.find(kKey), std::string::npos);
    // File names come from the millisecond tick, so two quick cases could get the same one.
    // Removing the file lets the next case start without it.
    fs::remove(path);
  }
}

TEST_F(ProtocolRtspStartedDataTest, FileNameIsTheSignedTickInTheUserFolder) {
  auto cmd = startCommand(R"({"prefix":"srtp://","url":"127.0.0.1","port":40000})");
  // The name prints the tick as a signed 32-bit number, so the bounds take the same route: a tick
  // of 2147483648 appears as -2147483648. Reading the counter before and after the call brackets
  // the value used in between.
  const auto before = static_cast<int64_t>(static_cast<int32_t>(platform::tickCount()));
  const std::string path = cmd->dataAs<ProtocolRtspStartedData>()->getLocator();
  const auto after = static_cast<int64_t>(static_cast<int32_t>(platform::tickCount()));
  const std::string name = fs::path(path).filename().string();
  ASSERT_EQ(name.rfind("ombrix_", 0), 0u) << name;
  ASSERT_EQ(name.substr(name.size() - 4), ".sdp");
  // "ombrix_" has 7 characters and ".sdp" has 4, so the number is what remains after taking off
  // 11. In "ombrix_5123456.sdp", 18 characters long, that is the 7 digits from position 7.
  const int64_t tick = std::stoll(name.substr(7, name.size() - 11));
  if (before <= after) {  // unless the counter wrapped in between
    EXPECT_GE(tick, before);
    EXPECT_LE(tick, after);
  }
}

TEST_F(ProtocolRtspStartedDataTest, TheLocatorIsMadeOnce) {
  auto cmd = startCommand(R"({"prefix":"srtp://","url":"192.168.43.1","port":40000})");
  auto* body = cmd->dataAs<ProtocolRtspStartedData>();
  const char* first = body->getLocator();
  const std::string path = first;
  fs::remove(path);
  // Compares the two addresses, not the texts: later calls must hand back the same stored locator.
  // The text is compared on the next line, against the copy made before the file was removed.
  EXPECT_EQ(body->getLocator(), first);
  EXPECT_EQ(std::string(body->getLocator()), path);
  EXPECT_TRUE(filesIn(sdpFolder()).empty());  // no second file

  auto refused = startCommand(R"({"prefix":"file://","url":"192.168.43.1","port":1})");
  auto* refusedBody = refused->dataAs<ProtocolRtspStartedData>();
  // A refusal is remembered in the same way: asking twice gives the empty text twice, and no file.
  EXPECT_STREQ(refusedBody->getLocator(), "");
  EXPECT_STREQ(refusedBody->getLocator(), "");
  EXPECT_FALSE(refusedBody->wroteSdpFile());
}

TEST_F(ProtocolRtspStartedDataTest, UrlFormNamesOnlyANetworkStream) {
  struct Case {
    const char* data;
    const char* locator;
  };
  // An accepted locator is prefix, address, colon and port joined together. The prefix must match
  // a known scheme exactly, in lower case and with nothing after the slashes. An empty locator
  // means refused.
  const Case cases[] = {
      {R"({"prefix":"rtsp://","url":"192.168.1.20","port":8554})", "rtsp://192.168.1.20:8554"},
      {R"({"prefix":"rtp://","url":"10.1.2.3","port":5004})", "rtp://10.1.2.3:5004"},
      {R"({"prefix":"udp://","url":"10.1.2.3","port":5004})", "udp://10.1.2.3:5004"},
      {R"({"prefix":"tcp://","url":"10.1.2.3","port":1})", "tcp://10.1.2.3:1"},
      {R"({"prefix":"http://","url":"10.1.2.3","port":80})", "http://10.1.2.3:80"},
      {R"({"prefix":"https://","url":"10.1.2.3","port":443})", "https://10.1.2.3:443"},
      {R"({"prefix":"tls://","url":"10.1.2.3","port":443})", "tls://10.1.2.3:443"},
      // Not the SDP case, and not a stream scheme either.
      {R"({"prefix":"SRTP://","url":"192.168.1.20","port":8554})", ""},
      {R"({"prefix":"srtp://x","url":"192.168.1.20","port":8554})", ""},
      {R"({"prefix":"file:","url":"/etc/passwd","port":1})", ""},
      {R"({"prefix":"file://","url":"192.168.1.20","port":1})", ""},
      {R"({"prefix":"/tmp/","url":"192.168.1.20","port":1})", ""},
      {R"({"prefix":"","url":"192.168.1.20","port":8554})", ""},
      {R"({"url":"192.168.1.20","port":8554})", ""},
      {R"({"prefix":"RTSP://","url":"192.168.1.20","port":8554})", ""},
      {R"({"prefix":"rtsp://user@","url":"192.168.1.20","port":8554})", ""},
      // The address must be one: nothing else may ride into the request.
      {R"({"prefix":"rtsp://","port":8554})", ""},
      {R"({"prefix":"rtsp://","url":"192.168.1.20/x?y","port":8554})", ""},
      {R"({"prefix":"rtsp://","url":"192.168.1.20\r\nX: y","port":8554})", ""},
      {R"({"prefix":"rtsp://","url":"phone.local","port":8554})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    auto cmd = startCommand(c.data);
    auto* body = cmd->dataAs<ProtocolRtspStartedData>();
    EXPECT_STREQ(body->getLocator(), c.locator);
    EXPECT_FALSE(body->wroteSdpFile());
  }
  // One check for the whole table: neither an accepted URL nor a refused one may leave a file
  // behind.
  EXPECT_TRUE(filesIn(sdpFolder()).empty());
}

TEST_F(ProtocolRtspStartedDataTest, PhoneTextsCannotReshapeTheSdpFile) {
  const char* cases[] = {
      R"({"prefix":"srtp://","url":"192.168.43.1\r\na=x","port":40000})",
      R"({"prefix":"srtp://","url":"192.168.43.1 ","port":40000})",
      R"({"prefix":"srtp://","url":"192.168.043.1","port":40000})",
      R"({"prefix":"srtp://","url":"192.168.43","port":40000})",
      R"({"prefix":"srtp://","url":"::1","port":40000})",
      R"({"prefix":"srtp://","port":40000})",
      R"({"prefix":"srtp://","url":"192.168.43.1","port":40000,"key":"abc\r\nm=audio 9 RTP/AVP 0"})",
      R"({"prefix":"srtp://","url":"192.168.43.1","port":40000,"key":"abc def"})",
      R"({"prefix":"srtp://","url":"192.168.43.1","port":40000,"key":"ab=c"})",
      R"({"prefix":"srtp://","url":"192.168.43.1","port":40000,"key":"abc==="})",
      R"({"prefix":"srtp://","url":"192.168.43.1","port":40000,"mediaFormat":2,)"
      R"("parametersSet":{"VPS":"QAEM; x=1","SPS":"QgEB","PPS":"RAHA"}})",
      R"({"prefix":"srtp://","url":"192.168.43.1","port":40000,"mediaFormat":2,)"
      R"("parametersSet":{"VPS":"QAEM","SPS":"QgEB\n","PPS":"RAHA"}})",
      R"({"prefix":"srtp://","url":"192.168.43.1","port":40000,"mediaFormat":2,)"
      R"("parametersSet":{"VPS":"QAEM","SPS":"QgEB","PPS":"RA\u0001HA"}})",
  };
  for (const char* data : cases) {
    SCOPED_TRACE(data);
    auto cmd = startCommand(data);
    auto* body = cmd->dataAs<ProtocolRtspStartedData>();
    if (body->prefix() != ProtocolRtspStartedData::kSdpPrefix) {
      continue;  // a text the reader never saw as the SDP case (checked by the URL cases)
    }
    EXPECT_STREQ(body->getLocator(), "");
    EXPECT_FALSE(body->wroteSdpFile());
  }
  EXPECT_TRUE(filesIn(sdpFolder()).empty());

  // H.264 parameter sets that are not plain base64 are not written, so they do not refuse the file.
  auto cmd = startCommand(R"({"prefix":"srtp://","url":"192.168.43.1","port":40000,"mediaFormat":1,)"
                          R"("parametersSet":{"SPS":"x\r\ny","PPS":"z"}})");
  EXPECT_NE(std::string(cmd->dataAs<ProtocolRtspStartedData>()->getLocator()), "");
}

// The file name comes from the millisecond tick, so the test lays out the names of the next seconds.
std::vector<std::string> upcomingNames(const std::string& folder, int count) {
  std::vector<std::string> names;
  names.reserve(count);
  // Read once, so the names form one unbroken run of ticks starting at the moment of the call.
  const int32_t now = static_cast<int32_t>(platform::tickCount());
  for (int i = 0; i < count; ++i) {
    // Adds in unsigned arithmetic because signed overflow is undefined. When now is 2147483647,
    // the next name wraps to -2147483648, just as the signed tick does.
    names.push_back(folder + "/ombrix_" + std::to_string(static_cast<int32_t>(static_cast<uint32_t>(now) + i)) +
                    ".sdp");
  }
  return names;
}

TEST_F(ProtocolRtspStartedDataTest, ReplacesARegularFileButNeverWritesThroughALink) {
  // One name per millisecond covers about three seconds. getLocator has to run within that time of
  // the upcomingNames call, or its file name would not be among those prepared.
  constexpr int kNames = 3000;
  // Deliberately wider than 0700, so that the mode check further down shows the folder being
  // narrowed and not just created that way.
  ASSERT_EQ(::mkdir(sdpFolder().c_str(), 0755), 0);
  const std::string victim = m_appData.path() + "/victim";
  { std::ofstream(victim) << "precious"; }
  for (const std::string& name : upcomingNames(sdpFolder(), kNames)) {
    ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0);
  }
  {
    LogCapture log;
    auto cmd =
        startCommand(std::string(R"({"prefix":"srtp://","url":"192.168.43.1","port":40000,"key":")") + kKey + "\"}");
    auto* body = cmd->dataAs<ProtocolRtspStartedData>();
    EXPECT_STREQ(body->getLocator(), "");
    EXPECT_FALSE(body->wroteSdpFile());
    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_TRUE(log.contains("failed to create spd file in " + sdpFolder() + "/ombrix_"));
    // ELOOP is the error that open gives for a link when told not to follow it, so this shows the
    // link itself caused the refusal and not some other failure.
    EXPECT_TRUE(log.contains("m_cause = " + std::to_string(ELOOP)));
    EXPECT_EQ(log.lines().back().level, 4);
  }
  EXPECT_EQ(modeOf(sdpFolder()), 0700u);  // narrowed even though the write was refused

  // Removing a link deletes the link and leaves the victim file alone.
  for (const fs::path& entry : filesIn(sdpFolder())) {
    fs::remove(entry);
  }
  // Asks for the names again, since the ticks of the first run may have passed by now. This time
  // they are ordinary files with old content and a wide mode.
  for (const std::string& name : upcomingNames(sdpFolder(), kNames)) {
    std::ofstream(name) << "stale";
    ::chmod(name.c_str(), 0644);
  }
  auto cmd =
      startCommand(std::string(R"({"prefix":"srtp://","url":"192.168.43.1","port":40000,"key":")") + kKey + "\"}");
  const std::string path = cmd->dataAs<ProtocolRtspStartedData>()->getLocator();
  ASSERT_FALSE(path.empty());
  // The SDP text stands at the very start, so the stale content is gone, and the mode below shows
  // that the old 0644 was not kept.
  EXPECT_EQ(readFile(path).rfind("v=0\r\n", 0), 0u);
  EXPECT_EQ(modeOf(path), 0600u);
}

TEST_F(ProtocolRtspStartedDataTest, AFolderThatIsALinkIsRefused) {
  const std::string elsewhere = m_appData.path() + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  // The target is a real, writable folder, so a write through the link would succeed. The refusal
  // can only come from the folder being a link.
  ASSERT_EQ(::symlink(elsewhere.c_str(), sdpFolder().c_str()), 0);
  auto cmd = startCommand(R"({"prefix":"srtp://","url":"192.168.43.1","port":40000})");
  EXPECT_STREQ(cmd->dataAs<ProtocolRtspStartedData>()->getLocator(), "");
  EXPECT_TRUE(filesIn(elsewhere).empty());
}

TEST_F(ProtocolRtspStartedDataTest, RecognisesOnlyItsOwnSdpFileNames) {
  const std::string folder = sdpFolder();
  EXPECT_EQ(ProtocolRtspStartedData::sdpFolder(), folder);
  // Nothing has been created in this test, so the answer depends on the text of the path alone.
  EXPECT_TRUE(ProtocolRtspStartedData::isSdpFilePath(folder + "/ombrix_5123456.sdp"));
  EXPECT_TRUE(ProtocolRtspStartedData::isSdpFilePath(folder + "/ombrix_-2147483648.sdp"));
  // The number must be written exactly as a signed 32-bit value prints: no plus sign, no leading
  // zero, and not 2147483648, which is one above the maximum. Paths are not normalised, so
  // "x/../ombrix_1.sdp" is refused although it leads to the right folder.
  const std::string others[] = {
      folder + "/ombrix_.sdp",
      folder + "/ombrix_12a.sdp",
      folder + "/ombrix_+12.sdp",
      folder + "/ombrix_012.sdp",
      folder + "/ombrix_2147483648.sdp",
      folder + "/ombrix_1.sdp/x",
      folder + "/../ombrix_1.sdp",
      folder + "/x/../ombrix_1.sdp",
      m_appData.path() + "/ombrix_1.sdp",
      "rtsp://192.168.1.20:8554",
      "",
  };
  for (const std::string& path : others) {
    EXPECT_FALSE(ProtocolRtspStartedData::isSdpFilePath(path)) << path;
  }
}

// The port must be a UDP port and a key the 30 bytes of AES_CM_128_HMAC_SHA1_80's master key and salt;
// anything else gives no locator (the session then stops with its reason) and writes no file.
TEST_F(ProtocolRtspStartedDataTest, RefusesPortsAndKeysOutOfRange) {
  struct Case {
    const char* data;
    bool made;
  };
  // 40 base64 characters give 30 bytes. With one "=" among the 40 they give 29, and 44 characters
  // ending in "==" give 31. A port sent as text is read as 0 and is therefore refused like a real
  // 0.
  const Case cases[] = {
      {R"({"prefix":"srtp://","url":"127.0.0.1","port":0,"key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd"})", false},
      {R"({"prefix":"srtp://","url":"127.0.0.1","port":-1,"key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd"})", false},
      {R"({"prefix":"srtp://","url":"127.0.0.1","port":65536,"key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd"})",
       false},
      {R"({"prefix":"srtp://","url":"127.0.0.1","port":70000,"key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd"})",
       false},
      {R"({"prefix":"srtp://","url":"127.0.0.1","port":"5000","key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd"})",
       false},
      {R"({"prefix":"rtsp://","url":"192.168.1.20","port":0})", false},
      {R"({"prefix":"rtsp://","url":"192.168.1.20","port":70000})", false},
      // 29 and 31 bytes, and a text that decodes to nothing.
      {R"({"prefix":"srtp://","url":"127.0.0.1","port":5000,"key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxw="})", false},
      {R"({"prefix":"srtp://","url":"127.0.0.1","port":5000,"key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="})",
       false},
      {R"({"prefix":"srtp://","url":"127.0.0.1","port":5000,"key":"===="})", false},
      // The ends of the port range, 30 bytes, and no key at all (the stream in the clear).
      {R"({"prefix":"srtp://","url":"127.0.0.1","port":1,"key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd"})", true},
      {R"({"prefix":"srtp://","url":"127.0.0.1","port":65535,"key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd"})", true},
      {R"({"prefix":"srtp://","url":"127.0.0.1","port":5000})", true},
      {R"({"prefix":"rtsp://","url":"192.168.1.20","port":65535})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    LogCapture log;
    auto cmd = startCommand(c.data);
    auto* body = cmd->dataAs<ProtocolRtspStartedData>();
    EXPECT_EQ(std::string(body->getLocator()).empty(), !c.made);
    if (!c.made) {
      EXPECT_FALSE(body->wroteSdpFile());
      // The reason has to reach the log, because the caller itself gets only an empty locator.
      EXPECT_TRUE(log.contains("refused stream"));
    }
  }
}

// A host killed while it streamed leaves its SDP file (with the key) behind; the next start removes it, and
// the empty folder, but never a file that a live process still holds, this one's or another's, nor anything
// that does not have our name.
TEST_F(ProtocolRtspStartedDataTest, TheNextStartRemovesOnlyLeftoverFiles) {
  const std::string folder = sdpFolder();
  const std::string ours = folder + "/ombrix_7.sdp";
  const std::string others = folder + "/ombrix_8.sdp";
  // The child reports over "ready" once its file is written. "hold" only keeps it waiting.
  int ready[2];
  int hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  // Forked before this process writes its own files, so the child cannot inherit a hold on them.
  // The child leaves through _exit, which skips the destructors and the test framework it copied
  // from the parent.
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // Another live host: writes its file, then waits to be killed.
    const char done = SdpFileFolder::write(others, "v=0\r\n", nullptr) ? 1 : 0;
    [[maybe_unused]] ssize_t ignored = ::write(ready[1], &done, 1);
    char never = 0;
    // Nothing is ever written to this pipe, and the child has its own copy of the write end, so
    // the read sees no end of file and blocks until the kill.
    ignored = ::read(hold[0], &never, 1);
    ::_exit(0);
  }
  char done = 0;
  // Blocks until the child has finished writing, so its file is certain to exist and be held
  // before the cleanup runs.
  ASSERT_EQ(::read(ready[0], &done, 1), 1);
  ASSERT_EQ(done, 1);
  // Written without SdpFileFolder, so the name is ours but no process holds the file. That is the
  // state a killed host leaves behind.
  ASSERT_TRUE(platform::writePrivateFile(ours, "left behind"));
  // Near misses: a number with a leading zero, an unrelated name, and a valid name with something
  // after it.
  const std::string notOurs[] = {folder + "/ombrix_01.sdp", folder + "/notes.txt", folder + "/ombrix_9.sdp.bak"};
  for (const std::string& name : notOurs) {
    ASSERT_TRUE(platform::writePrivateFile(name, "keep"));
  }
  auto cmd = startCommand(std::string(R"({"prefix":"srtp://","url":"127.0.0.1","port":5000,"key":")") + kKey + "\"}");
  const std::string live = cmd->dataAs<ProtocolRtspStartedData>()->getLocator();
  ASSERT_FALSE(live.empty());

  // The result is the number of files removed: only ombrix_7.sdp, since the child holds
  // ombrix_8.sdp and this process holds the live one.
  EXPECT_EQ(SdpFileFolder::removeLeftovers(), 1u);
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_TRUE(fs::exists(others));
  EXPECT_TRUE(fs::exists(live));
  for (const std::string& name : notOurs) {
    EXPECT_TRUE(fs::exists(name)) << name;
    // Cleared away by hand, because the folder can disappear at the end of the test only if
    // nothing else is left in it.
    fs::remove(name);
  }

  ::kill(other, SIGKILL);
  int status = 0;
  // Waits until the killed child is really gone. Before that it might still hold its file, and the
  // next cleanup would then count 0.
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  ::close(ready[0]);
  ::close(ready[1]);
  ::close(hold[0]);
  ::close(hold[1]);
  EXPECT_EQ(SdpFileFolder::removeLeftovers(), 1u);
  EXPECT_FALSE(fs::exists(others));
  EXPECT_TRUE(fs::exists(live));
  // The last file of ours goes with its stream, and the folder with it.
  EXPECT_TRUE(SdpFileFolder::remove(live));
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
