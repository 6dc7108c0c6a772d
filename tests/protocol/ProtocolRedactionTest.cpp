#include <gtest/gtest.h>

#include <string>

#include "json/CJSonObject.h"
#include "protocol/ProtocolRedaction.h"

namespace {

constexpr const char* kKey = "P1KuC7A1RPL2u3OiWQt+kpNHAO+178C9OU7r9y72";

TEST(ProtocolRedaction, ReplacesTheKeyValueAndKeepsTheRest) {
  struct Case {
    std::string text;
    std::string redacted;
  };
  const std::string k = kKey;
  const Case cases[] = {
      {R"({"ver":"1","cmd":1,"data":{"prefix":"srtp://","url":"1.2.3.4","port":5,"key":")" + k +
           R"(","mediaFormat":1}})",
       R"({"ver":"1","cmd":1,"data":{"prefix":"srtp://","url":"1.2.3.4","port":5,"key":"***","mediaFormat":1}})"},
      {R"({"KEY" : ")" + k + R"("})", R"({"KEY" : "***"})"},
      {R"({"Key":")" + k + R"(","kEy":"second"})", R"({"Key":"***","kEy":"***"})"},
      {R"({"a":{"b":[{"key":")" + k + R"("}]}})", R"({"a":{"b":[{"key":"***"}]}})"},
      {R"({"\u006bey":")" + k + R"("})", R"({"\u006bey":"***"})"},
      {R"({"key":"a\"b\\",")" + k + R"(":1})", R"({"key":"***",")" + k + R"(":1})"},
      {R"({"key":123456,"x":1})", R"({"key":"***","x":1})"},
      {R"({"key":{"inner":")" + k + R"("},"x":1})", R"({"key":"***","x":1})"},
      // Not the member name: values, longer names and names without a colon stay.
      {R"({"name":"key","keys":"k1","monkey":"k2","key":)", R"({"name":"key","keys":"k1","monkey":"k2","key":"***")"},
      {R"(["key","x"])", R"(["key","x"])"},
      // Broken texts: a key value left open is dropped to the end.
      {R"({"cmd":1,"data":{"key":")" + k.substr(0, 10), R"({"cmd":1,"data":{"key":"***)"},
      {R"(garbage "key": ")" + k + R"(" tail)", R"(garbage "key": "***" tail)"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(redactProtocolText(c.text.c_str()), c.redacted);
  }
  EXPECT_EQ(redactProtocolText(nullptr), "");
}

TEST(ProtocolRedaction, ReachesAProtocolTextQuotedInsideAHostText) {
  // The host hands the phone's protocol text over as a string member of its info text.
  CJSonObject protocol;
  ASSERT_TRUE(protocol.Parse(std::string(R"({"ver":"1","cmd":1,"data":{"prefix":"srtp://","key":")")
                                 .append(kKey)
                                 .append(R"(","url":"1.2.3.4"}})")));
  CJSonObject info;
  ASSERT_TRUE(info.Add("deviceId", "phone-1"));
  ASSERT_TRUE(info.Add("data", protocol.ToString()));
  CJSonObject twice;
  ASSERT_TRUE(twice.Add("wrapped", info.ToString()));

  for (const std::string& text : {info.ToString(), twice.ToString()}) {
    SCOPED_TRACE(text);
    const std::string redacted = redactProtocolText(text.c_str());
    EXPECT_EQ(redacted.find(kKey), std::string::npos) << redacted;
    EXPECT_NE(redacted.find("1.2.3.4"), std::string::npos) << redacted;
    EXPECT_NE(redacted.find("phone-1"), std::string::npos) << redacted;
    // Still a document of the same shape.
    CJSonObject reparsed;
    EXPECT_TRUE(reparsed.Parse(redacted));
    EXPECT_EQ(redacted.size(), text.size() - std::string(kKey).size() + 3);
  }
}

TEST(ProtocolRedaction, AValueThatEndsInAnEscapedBackslashEndsThere) {
  // {"key":"ab\\"} quoted once more: the inner string ends after the escaped backslash, not before it.
  CJSonObject inner;
  ASSERT_TRUE(inner.Parse(R"({"key":"ab\\","url":"1.2.3.4"})"));
  CJSonObject outer;
  ASSERT_TRUE(outer.Add("data", inner.ToString()));
  const std::string redacted = redactProtocolText(outer.ToString().c_str());
  EXPECT_EQ(redacted, R"({"data":"{\"key\":\"***\",\"url\":\"1.2.3.4\"}"})");
}

}  // namespace
