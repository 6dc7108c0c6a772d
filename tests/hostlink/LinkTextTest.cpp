/*
 * Checks the text side of the link: bytes gathered into bounded lines, JSON parsed and printed,
 * secrets masked in text, and a hello line turned into checked fields. The tests stand alone and
 * feed literal text to one class at a time, several from tables that pair an input with its
 * expected output or with refusal. Only the line reader is fed in steps that build on each other,
 * so the order of calls matters there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vcam-link/JsonValue.h"
#include "vcam-link/LineReader.h"
#include "vcam-link/LinkCodec.h"
#include "vcam-link/SecretRedactor.h"

namespace {

using vclink::JsonValue;
using vclink::LineReader;

TEST(LineReader, SplitsLinesAcrossChunksAndHoldsTheBound) {
  LineReader reader(8);
  std::string line;
  reader.append("ab");
  EXPECT_EQ(reader.next(&line), LineReader::Status::NEED_MORE);
  // The leading "c" completes "abc" from the earlier chunk, and the carriage return is dropped
  // with the newline. The second newline yields an empty line, which is reported rather than
  // skipped. The bound of 8 counts the text without its newline.
  reader.append("c\r\n\n12345678\nrest");
  ASSERT_EQ(reader.next(&line), LineReader::Status::LINE);
  EXPECT_EQ(line, "abc");
  ASSERT_EQ(reader.next(&line), LineReader::Status::LINE);
  EXPECT_EQ(line, "");
  ASSERT_EQ(reader.next(&line), LineReader::Status::LINE);
  EXPECT_EQ(line, "12345678");  // exactly the bound
  EXPECT_EQ(reader.next(&line), LineReader::Status::NEED_MORE);
  reader.append("-12345");
  EXPECT_EQ(reader.next(&line), LineReader::Status::TOO_LONG);  // "rest-12345" is nine bytes and open
  reader.append("\n");
  EXPECT_EQ(reader.next(&line), LineReader::Status::TOO_LONG);  // no way back into the stream
}

TEST(JsonValue, ParsesStrictlyAndPrintsBack) {
  struct Case {
    const char* text;
    const char* printed;  // null: refused
  };
  // The pair d83d de00 joins to 0x10000 + (0x3d << 10) + 0x200 = U+1F600, printed as the four
  // bytes F0 9F 98 80. An escaped slash comes back plain.
  const std::vector<Case> cases = {
      {R"( {"a":1,"b":[true,null,"x"],"c":{"d":-2.5}} )", R"({"a":1,"b":[true,null,"x"],"c":{"d":-2.5}})"},
      {R"({"s":"\u00e9\ud83d\ude00\n\"\\\/"})", "{\"s\":\"\xC3\xA9\xF0\x9F\x98\x80\\n\\\"\\\\/\"}"},
      {R"({"big":12345678901234567890})", R"({"big":1.2345678901234567e+19})"},
      {R"({"a":1,"a":2})", R"({"a":1,"a":2})"},
      {R"([-0e3,-0,0.0])", R"([0,0,0])"},  // zero prints one way, however it was written
      {R"({"a":1,})", nullptr},
      {R"({"a":01})", nullptr},
      {R"({"a":1} x)", nullptr},
      {R"(["\ud83d"])", nullptr},   // lone surrogate
      {"[\"\xC0\xAF\"]", nullptr},  // overlong UTF-8
      {"[\"tab\there\"]", nullptr},
      {R"({"a":1e999})", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<JsonValue> parsed = JsonValue::parse(c.text);
    if (c.printed == nullptr) {
      EXPECT_FALSE(parsed);
    } else {
      ASSERT_TRUE(parsed);
      EXPECT_EQ(parsed->dump(), c.printed);
    }
  }
  EXPECT_EQ(JsonValue::parse(R"({"a":1,"a":2})")->getInt("a"), 1);  // the first of duplicates
  // A number counts as an integer by value, not spelling: 2.0 reads as 2, while 2.5 gives nothing
  // instead of being cut to 2.
  EXPECT_EQ(JsonValue::parse(R"({"a":2.0})")->getInt("a"), 2);
  EXPECT_FALSE(JsonValue::parse(R"({"a":2.5})")->getInt("a"));
}

TEST(JsonValue, BoundsNestingAndMendsBadUtf8WhenPrinting) {
  const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_TRUE(JsonValue::parse(nested(JsonValue::kMaxDepth)));
  EXPECT_FALSE(JsonValue::parse(nested(JsonValue::kMaxDepth + 1)));
  EXPECT_FALSE(JsonValue::parse(std::string(100000, '[')));

  // The literal is split because a hex escape takes every hex digit after it: unsplit, the "b"
  // would join \xFF. The expected text below is split for the same reason.
  const std::string printed = JsonValue(std::string("a\xFF"
                                                    "b\x01"))
                                  .dump();
  // The stray byte FF becomes U+FFFD (EF BF BD) and the control byte 01 an escape, so the strict
  // parser accepts the result.
  EXPECT_EQ(printed,
            "\"a\xEF\xBF\xBD"
            "b\\u0001\"");
  EXPECT_TRUE(JsonValue::parse(printed));
}

TEST(SecretRedactor, HidesKeysAndTokensPlainAndEscaped) {
  struct Case {
    const char* text;
    const char* redacted;
  };
  // In the JSON held inside a string, the quotes carry backslashes, and a more deeply escaped
  // quote within the key must not end it early. Names match whole, ignoring case, and a number is
  // kept. A value cut off before its closing quote is masked to the end.
  const std::vector<Case> cases = {
      {R"(data={"prefix":"srtp://","key":"c2VjcmV0","port":5})", R"(data={"prefix":"srtp://","key":"***","port":5})"},
      {R"({"Key" : "a\"b","x":1})", R"({"Key" : "***","x":1})"},
      {R"({"token":"abc"})", R"({"token":"***"})"},
      {R"({"service":3,"data":"{\"key\":\"c2Vj\\\"cmV0\",\"port\":5}"})",
       R"({"service":3,"data":"{\"key\":\"***\",\"port\":5}"})"},
      {R"({"keys":"kept","monkey":"kept","key":7})", R"({"keys":"kept","monkey":"kept","key":7})"},
      {R"({"key":"cut off)", R"({"key":"***)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vclink::SecretRedactor::redact(c.text), c.redacted) << c.text;
  }
}

TEST(LinkCodec, HelloDefaultsAndBounds) {
  std::string why;
  const std::optional<vclink::LinkHello> hello =
      vclink::LinkCodec::parseHello(R"({"hello":1,"deviceId":"p1","token":"t"})", &why);
  ASSERT_TRUE(hello) << why;
  EXPECT_EQ(hello->deviceName, "p1");
  EXPECT_EQ(hello->serviceVersion, 1);

  // Defaults fill in only for absent optional fields: a serviceVersion that is present but
  // negative, or a string, refuses the whole line.
  const std::vector<std::string> refused = {
      R"({"hello":1,"deviceId":"p1","token":"t","serviceVersion":-1})",
      R"({"hello":1,"deviceId":"p1","token":"t","serviceVersion":"2"})",
      R"({"hello":1,"deviceId":"","token":"t"})",
      R"({"hello":1,"deviceId":")" + std::string(129, 'd') + R"(","token":"t"})",
      R"({"hello":1,"deviceId":"p1","token":""})",
      R"({"hello":1,"deviceId":"p1"})",
      R"(["hello",1])",
  };
  for (const std::string& line : refused) {
    EXPECT_FALSE(vclink::LinkCodec::parseHello(line, &why)) << line;
    EXPECT_EQ(why.find("\"t\""), std::string::npos);  // the reason never quotes the token
  }
}

}  // namespace
