// Reading our own SDP file: the texts the stream start writes, made through ProtocolRtspStartedData, and
// every shape that is not ours, which must be left to the general demuxer.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ProtocolRtspStartedData.h"
#include "media/SdpStreamDescription.h"
#include "protocol/ProtocolCmd.h"
#include "protocol/ProtocolCmdText.h"
#include "support/TestSupport.h"

namespace {

using Codec = SdpStreamDescription::Codec;

// Forty base64 characters without padding decode to 30 bytes, the 16-byte master key and 14-byte
// salt that AES_CM_128 takes.
constexpr const char* kKey = "P1KuC7A1RPL2u3OiWQt+kpNHAO+178C9OU7r9y72";
constexpr const char* kSuite = "AES_CM_128_HMAC_SHA1_80";
// Ends in a comma, so whatever is appended must begin with another member or the JSON will not
// parse.
const std::string kStreamMembers =
    R"("prefix":"srtp://","url":"192.168.43.1","port":40000,"key":")" + std::string(kKey) + R"(",)";
// The sets given here decode to 67 42 and 68 CE, yet the first case below expects
// kBuiltInH264Sets: for H.264 the phone's own sets do not reach the SDP text.
const std::string kH264Members = kStreamMembers + R"("mediaFormat":1,"parametersSet":{"SPS":"Z0I=","PPS":"aM4="})";
const std::string kH265Members =
    kStreamMembers +
    R"("mediaFormat":2,"parametersSet":{"VPS":"QAEM","SPS":"QgEB","PPS":"RAHA","profile":1,"level":93,"tier":0})";

// The built-in H.264 parameter sets that every H.264 file carries, and the H.265 ones of kH265Members.
const std::vector<uint8_t> kBuiltInH264Sets = {0,    0,    0,    1,    0x27, 0x4D, 0x00, 0x2A, 0x9A, 0x64, 0x03, 0xC0,
                                               0x11, 0x3F, 0x2C, 0xD4, 0x04, 0x04, 0x05, 0x00, 0x00, 0x03, 0x03, 0xE9,
                                               0x00, 0x00, 0xEA, 0x60, 0xE8, 0x60, 0x00, 0x98, 0x98, 0x00, 0x02, 0x62,
                                               0x5A, 0xBB, 0xCB, 0x8D, 0x0C, 0x00, 0x13, 0x13, 0x00, 0x00, 0x4C, 0x4B,
                                               0x57, 0x79, 0x70, 0xA0, 0,    0,    0,    1,    0x28, 0xEE, 0x3C, 0x80};
// Each set is its decoded base64 behind a four-byte start code, in the order VPS, SPS, PPS. "QAEM"
// gives 40 01 0C, so three sets of three bytes make 3 * (4 + 3) = 21 bytes.
const std::vector<uint8_t> kH265Sets = {0,    0,    0,    1, 0x40, 0x01, 0x0C, 0,    0,    0,   1,
                                        0x42, 0x01, 0x01, 0, 0,    0,    1,    0x44, 0x01, 0xC0};

// Takes its input from the real writer instead of a fixed sample, so a change to the written SDP
// that the parser does not follow fails here.
class SdpStreamDescriptionTest : public testing::Test {
 protected:
  // The SDP text the session writes for a stream start with these data members.
  std::string ourSdp(const std::string& members) {
    // The members go inside "data"; the two closing braces end "data" and then the whole command.
    const std::unique_ptr<ProtocolCmd> cmd =
        parseProtocolCmd((R"({"ver":"1","cmd":1,"data":{)" + members + "}}").c_str());
    // ADD_FAILURE with a return, because the ASSERT macros return nothing and so cannot be used in
    // a function that returns a string.
    if (!cmd) {
      ADD_FAILURE() << "stream-start text did not parse";
      return std::string();
    }
    // The locator is the path of the SDP file. The file is read back and then removed, so each
    // call leaves only its text behind.
    const std::string path = cmd->dataAs<ProtocolRtspStartedData>()->getLocator();
    std::string text = readFile(path);
    EXPECT_FALSE(text.empty()) << "no SDP file written";
    std::filesystem::remove(path);
    return text;
  }

  // Must stay declared before m_appData, whose initialiser reads this folder's path; members are
  // built in declaration order.
  TempDir m_folder;
  ScopedEnv m_appData{"APPDATA", m_folder.path().c_str()};
  LogCapture m_log;  // the stream start reports each file it writes
};

TEST_F(SdpStreamDescriptionTest, ReadsTheTextsTheStreamStartWrites) {
  struct Case {
    const char* name;
    std::string members;
    std::optional<SdpStreamDescription> expected;
  };
  // The expected values are positional: address, port, payload type, codec, parameter sets, suite,
  // key. Format 1 or none gives H.264 on payload type 96, formats 2 and 3 give H.265 on 98. Format
  // 3 expects no sets even though a VPS was sent, and without a key the suite is expected empty as
  // well, despite the srtp prefix.
  const Case cases[] = {
      {"H.264 over SRTP", kH264Members,
       SdpStreamDescription{"192.168.43.1", 40000, 96, Codec::H264, kBuiltInH264Sets, kSuite, kKey}},
      {"H.265 over SRTP", kH265Members,
       SdpStreamDescription{"192.168.43.1", 40000, 98, Codec::H265, kH265Sets, kSuite, kKey}},
      // An empty key after "inline:" leaves the stream in the clear.
      {"no key", R"("prefix":"srtp://","url":"10.1.2.3","port":5004)",
       SdpStreamDescription{"10.1.2.3", 5004, 96, Codec::H264, kBuiltInH264Sets, "", ""}},
      // Parameter sets the phone did not send are written empty; the decoder learns them in-band.
      {"H.265 with only its VPS", kStreamMembers + R"("mediaFormat":2,"parametersSet":{"VPS":"QAEM"})",
       SdpStreamDescription{"192.168.43.1", 40000, 98, Codec::H265, {0, 0, 0, 1, 0x40, 0x01, 0x0C}, kSuite, kKey}},
      {"H.265 without parameter sets", kStreamMembers + R"("mediaFormat":3,"parametersSet":{"VPS":"QAEM"})",
       SdpStreamDescription{"192.168.43.1", 40000, 98, Codec::H265, {}, kSuite, kKey}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = ourSdp(c.members);
    const std::optional<SdpStreamDescription> parsed = SdpStreamDescription::parse(text);
    // Stops the test before an empty result could be dereferenced, and prints the SDP text that
    // was refused.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << text;
    if (!parsed) {
      continue;
    }
    // Compared field by field, so a failure names the field that differs.
    EXPECT_EQ(parsed->address, c.expected->address);
    EXPECT_EQ(parsed->port, c.expected->port);
    EXPECT_EQ(parsed->payloadType, c.expected->payloadType);
    EXPECT_EQ(parsed->codec, c.expected->codec);
    EXPECT_EQ(parsed->parameterSets, c.expected->parameterSets);
    EXPECT_EQ(parsed->cryptoSuite, c.expected->cryptoSuite);
    EXPECT_EQ(parsed->cryptoParams, c.expected->cryptoParams);
  }
}

// One change to a text we write makes it not ours. Each case names what it replaces (every occurrence) or,
// with nothing to replace, the line it adds at the end.
TEST_F(SdpStreamDescriptionTest, RefusesEveryOtherShape) {
  // The texts are std::string, not C strings, because two rows carry a NUL inside; those pass an
  // explicit length, such as 12 + 1 + 2 + 1 = 16 for the address row. The flag comes last with a
  // default, so only the H.265 rows spell it out.
  struct Case {
    const char* name;
    std::string from;
    std::string to;
    bool h265 = false;
  };
  // Each row should leave one reason to refuse. Replacing "96" alone changes the media, rtpmap and
  // fmtp lines together, so they still agree and only the range is wrong; the rtpmap and fmtp rows
  // change one line to break that agreement. Port 70000 would become 4464 if cut to 16 bits, so a
  // parser that truncates would wrongly accept it.
  const Case cases[] = {
      {"two media lines", "", "m=video 40002 RTP/AVP 96\r\n"},
      {"audio", "m=video", "m=audio"},
      {"other transport", "RTP/AVP", "RTP/SAVP"},
      {"two payload types on the media line", "RTP/AVP 96", "RTP/AVP 96 97"},
      {"a static payload type", "96", "26"},
      {"a payload type beyond the dynamic range", "96", "128"},
      {"port 0", "m=video 40000", "m=video 0"},
      {"port beyond 16 bits", "m=video 40000", "m=video 70000"},
      {"unknown codec", "H264/90000", "VP8/90000"},
      {"another clock rate", "H264/90000", "H264/45000"},
      {"rtpmap of another payload type", "a=rtpmap:96", "a=rtpmap:97"},
      {"fmtp of another payload type", "a=fmtp:96", "a=fmtp:97"},
      {"no rtpmap", "a=rtpmap:96 H264/90000\r\n", ""},
      {"no fmtp", "a=fmtp:", "a=fmtx:"},
      {"second rtpmap", "", "a=rtpmap:96 H264/90000\r\n"},
      {"second fmtp", "", "a=fmtp:96 sprop-parameter-sets=Z0I=\r\n"},
      {"bad base64 parameter set", "KO48gA==", "KO48g*=="},
      {"parameter set that decodes to nothing", "KO48gA==", "=="},
      {"empty parameter set in the list", ",KO48gA==", ",,KO48gA=="},
      {"no parameter sets", "sprop-parameter-sets=", "sprop-parameter-set="},
      {"another crypto suite", "AES_CM_128_HMAC_SHA1_80", "AES_CM_128_HMAC_SHA1_32"},
      {"a key not given inline", " inline:", " uri:"},
      {"another crypto tag", "a=crypto:1 ", "a=crypto:2 "},
      {"second crypto line", "", std::string("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:").append(kKey).append("\r\n")},
      {"IPv6 address", "c=IN IP4 192.168.43.1", "c=IN IP6 ::1"},
      {"host name", "c=IN IP4 192.168.43.1", "c=IN IP4 phone"},
      {"multicast time to live", "c=IN IP4 192.168.43.1", "c=IN IP4 192.168.43.1/127"},
      {"octet beyond 255", "c=IN IP4 192.168.43.1", "c=IN IP4 192.168.43.256"},
      {"second connection line", "", "c=IN IP4 10.0.0.1\r\n"},
      {"no connection line", "c=IN IP4 192.168.43.1\r\n", ""},
      // C-string readers would stop at the NUL and take the text before it for the whole.
      {"a NUL after the address", "192.168.43.1\r", std::string("192.168.43.1\0:1\r", 16)},
      {"a NUL after a parameter set", "KO48gA==", std::string("KO48gA==\0!", 10)},
      {"H.265 without its PPS", "; sprop-pps=RAHA", "", true},
      {"H.265 with a bad VPS", "sprop-vps=QAEM", "sprop-vps=QA*M", true},
      {"H.265 named as H.264", "H265/90000", "H264/90000", true},
  };
  const std::string h264 = ourSdp(kH264Members);
  const std::string h265 = ourSdp(kH265Members);
  // Both unchanged texts must parse first; otherwise the refusals below would prove nothing about
  // the change each row makes.
  ASSERT_TRUE(SdpStreamDescription::parse(h264).has_value());
  ASSERT_TRUE(SdpStreamDescription::parse(h265).has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row, so changes do not add up.
    std::string text = c.h265 ? h265 : h264;
    // An empty search text matches at every position, so the replace loop below would insert
    // without end; these rows append instead.
    if (c.from.empty()) {
      text += c.to;
    } else {
      // A row whose search text no longer occurs in what the writer produces is reported as such,
      // not as a parser failure.
      ASSERT_NE(text.find(c.from), std::string::npos);
      // The search resumes after the inserted text, since a replacement may contain what it
      // replaces: ",KO48gA==" becomes ",,KO48gA==", which would match again one character on and
      // grow forever.
      for (size_t at = text.find(c.from); at != std::string::npos; at = text.find(c.from, at + c.to.size())) {
        text.replace(at, c.from.size(), c.to);
      }
    }
    // EXPECT, not ASSERT, so one accepted text does not hide the rows after it.
    EXPECT_FALSE(SdpStreamDescription::parse(text).has_value()) << text;
  }
  EXPECT_FALSE(SdpStreamDescription::parse("").has_value());
}

}  // namespace
