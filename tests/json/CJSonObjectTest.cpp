#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "json/CJSonObject.h"

namespace {

const std::string kParseError = "prase json string error at ";

std::string nested(int depth, const std::string& open, const std::string& inner, const std::string& close) {
  std::string text;
  for (int i = 0; i < depth; ++i) {
    text += open;
  }
  text += inner;
  for (int i = 0; i < depth; ++i) {
    text += close;
  }
  return text;
}

struct ParseCase {
  std::string input;
  bool ok;
  std::string expected;  // the printed document, or the error text after "prase json string error at "
};

void checkParse(const ParseCase& c) {
  SCOPED_TRACE("input: " + c.input);
  CJSonObject doc;
  ASSERT_EQ(doc.Parse(c.input), c.ok) << doc.GetErrMsg();
  if (c.ok) {
    EXPECT_EQ(doc.ToString(), c.expected);
  } else {
    EXPECT_EQ(doc.GetErrMsg(), kParseError + c.expected);
    EXPECT_TRUE(doc.IsEmpty());
    EXPECT_EQ(doc.ToString(), "");
  }
}

TEST(CJSonObject, ParsesAndPrintsStructure) {
  const ParseCase cases[] = {
      {"[1, 2]", true, "[1,2]"},
      {"[1 2]", false, "2]"},
      {"{}", true, "{}"},
      {"[ \t\n ]", true, "[]"},
      {"{ }", true, "{}"},
      // every byte from 1 to 32 is whitespace
      {std::string("\x01[\x1f") + "1\x20,\x02" + "2\x10]", true, "[1,2]"},
      {"{\"a\" : [true,false,null] , \"b\":{}}", true, "{\"a\":[true,false,null],\"b\":{}}"},
      // duplicates are kept in document order
      {"{\"a\":1,\"A\":2,\"a\":3}", true, "{\"a\":1,\"A\":2,\"a\":3}"},
      // text after the top-level value is ignored
      {"{\"a\":1} trailing [", true, "{\"a\":1}"},
      {"nullx", true, "null"},
      {"1.", true, "1"},
      {"[nullx]", false, "x]"},
      {"[tru]", false, "tru]"},
      {"[1.]", false, ".]"},
      {"[1,]", false, "]"},
      {"{\"a\" 1}", false, "1}"},
      {"{a:1}", false, "a:1}"},
      {"{\"a\":1,}", false, "}"},
      {"{\"a\":1 \"b\":2}", false, "\"b\":2}"},
      {"[[1],[2}", false, "}"},
      {"", false, ""},
      {"   ", false, ""},
      {"x", false, "x"},
      {"[1,", false, ""},
      // the text ends at its first NUL byte
      {std::string("[1]\0[", 5), true, "[1]"},
      {std::string("[1,\0 2]", 7), false, ""},
  };
  for (const auto& c : cases) {
    checkParse(c);
  }
}

TEST(CJSonObject, ParsesAndPrintsNumbers) {
  const ParseCase cases[] = {
      {"-5", true, "-5"},
      {"0", true, "0"},
      {"-0", true, "0"},
      {"007", true, "7"},
      {"10", true, "10"},
      // a positive value up to 2^32-1 prints unsigned, beyond that as signed 64-bit
      {"4294967295", true, "4294967295"},
      {"4294967296", true, "4294967296"},
      {"-2147483648", true, "-2147483648"},
      {"-2147483649", true, "-2147483649"},
      {"9223372036854775807", true, "9223372036854775807"},
      {"18446744073709551615", true, "-1"},
      {"18446744073709551616", true, "0"},  // the integer wraps
      // no fraction and exponent 0 is an Int, whatever the spelling
      {"1e0", true, "1"},
      {"1E+", true, "1"},
      {"-", true, "0"},
      {"2.5", true, "2.500000000000000"},
      {"-2.5", true, "-2.500000000000000"},
      {"1.0", true, "1.000000000000000"},
      {"1e3", true, "1000.000000000000000"},
      {"1.5E+1", true, "15.000000000000000"},
      {"15e-1", true, "1.500000000000000"},
      {"-.5", true, "-0.500000000000000"},
      {"0.1", true, "0.100000000000000"},
      {"1.5e0", true, "1.500000000000000"},
      // a zero mantissa stays zero under any exponent; a value beyond the double range prints as null
      {"0e400", true, "0.000000000000000"},
      {"[1e400,-1e999999999999]", true, "[null,null]"},
      {"1e-400", true, "0.000000000000000"},
      {"[1e99999999999999999999,2]", true, "[null,2]"},
  };
  for (const auto& c : cases) {
    checkParse(c);
  }
}

TEST(CJSonObject, ParsesAndPrintsStrings) {
  const ParseCase cases[] = {
      {"\"a\\tb\\u0001\"", true, "\"a\\tb\\u0001\""},
      {"\"\\b\\f\\n\\r\\t\\u001f\"", true, "\"\\b\\f\\n\\r\\t\\u001f\""},
      {"\"\\/\\\"\\\\\\q\"", true, "\"/\\\"\\\\q\""},
      {"\"\\u00e9\"", true, "\"\xC3\xA9\""},
      {"\"\\u007F\\u20AC\"", true, "\"\x7F\xE2\x82\xAC\""},
      {"\"\\ud83d\\ude00\"", true, "\"\xF0\x9F\x98\x80\""},
      {"\"\\uDBFF\\uDFFF\"", true, "\"\xF4\x8F\xBF\xBF\""},
      {"\"\xFF\xC3\xA9\"", true, "\"\xFF\xC3\xA9\""},
      // NUL, a lone low surrogate and a high surrogate without its partner produce nothing
      {"\"a\\u0000b\"", true, "\"ab\""},
      {"\"\\ude00y\"", true, "\"y\""},
      {"\"\\ud83dx\"", true, "\"x\""},
      {"\"\\ud83d\\nx\"", true, "\"\\nx\""},
      {"\"\\ud83d\\u0041x\"", true, "\"x\""},
      // a string left open ends with the text
      {"\"abc", true, "\"abc\""},
      {"\"ab\\", true, "\"ab\""},
      {"{\"a\":\"b", false, ""},
      // a u escape needs four hex digits
      {"\"\\u12", false, "\\u12"},
      {"[\"\\u12\"]", false, "\\u12\"]"},
      {"\"\\ud83d\\u12\"", false, "\\u12\""},
      {"{\"\\uzzzz\":1}", false, "\\uzzzz\":1}"},
      {"{\"k\\u00e9y\":\"v\"}", true, "{\"k\xC3\xA9y\":\"v\"}"},
  };
  for (const auto& c : cases) {
    checkParse(c);
  }
}

// Depth counts the arrays and objects open at a point: [] has depth 1, and kMaxDepth levels are accepted.
TEST(CJSonObject, RefusesNestingBeyondTheLimitAtTheOpeningBracket) {
  const int limit = CJSonObject::kMaxDepth;
  ASSERT_EQ(limit, 512);
  for (const auto& [open, close] : {std::pair{"[", "]"}, std::pair{"{\"a\":", "}"}}) {
    SCOPED_TRACE(open);
    CJSonObject doc;
    std::string accepted = nested(limit - 1, open, "[]", close);
    ASSERT_TRUE(doc.Parse(accepted)) << doc.GetErrMsg().substr(0, 60);
    EXPECT_EQ(doc.ToString(), accepted);

    std::string refused = nested(limit, open, "[]", close);
    EXPECT_FALSE(doc.Parse(refused));
    EXPECT_TRUE(doc.IsEmpty());
    EXPECT_EQ(doc.GetErrMsg(), kParseError + refused.substr(refused.rfind('[')));
  }
  // A hostile text far deeper than the limit fails the same way.
  CJSonObject doc;
  std::string hostile(1000000, '[');
  EXPECT_FALSE(doc.Parse(hostile));
  EXPECT_EQ(doc.GetErrMsg().size(), kParseError.size() + hostile.size() - limit);
}

TEST(CJSonObject, TreesDeeperThanTheParseLimitPrintAndFreeWithoutRecursion) {
  // Members added through child documents can stack trees far beyond what a parse accepts.
  const int step = CJSonObject::kMaxDepth - 1;
  std::string piece = nested(step, "{\"a\":", "{}", "}");
  CJSonObject value;
  ASSERT_TRUE(value.Parse(piece));
  auto doc = std::make_unique<CJSonObject>();
  ASSERT_TRUE(doc->Parse("{}"));
  CJSonObject* deepest = doc.get();
  const int rounds = 400;
  for (int round = 0; round < rounds; ++round) {
    ASSERT_TRUE(deepest->Add("a", value)) << deepest->GetErrMsg();
    for (int i = 0; i < step + 1; ++i) {
      deepest = &(*deepest)["a"];
    }
    ASSERT_TRUE(deepest->IsObject());
  }
  std::string text = doc->ToString();
  EXPECT_EQ(text.size(), static_cast<size_t>(rounds * (step + 1)) * 6 + 2);
  EXPECT_EQ(text.substr(0, 12), "{\"a\":{\"a\":{\"");
  CJSonObject copy;
  EXPECT_FALSE(doc->Get("a", copy));
  EXPECT_EQ(copy.GetErrMsg().substr(0, kParseError.size()), kParseError);
  doc.reset();
}

TEST(CJSonObject, LooksUpMembersIgnoringAsciiCaseFirstMatchWins) {
  CJSonObject doc;
  ASSERT_TRUE(doc.Parse("{\"CMD\":3,\"cameraId\":\"back\",\"Id\":1,\"ID\":2,\"\xC3\x89t\xC3\xA9\":4}"));
  int32_t value = 0;
  EXPECT_TRUE(doc.Get("cmd", value));
  EXPECT_EQ(value, 3);
  std::string text;
  EXPECT_TRUE(doc.Get("CameraId", text));
  EXPECT_EQ(text, "back");
  EXPECT_TRUE(doc.Get("iD", value));
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(doc.KeyExist("CAMERAID"));
  EXPECT_FALSE(doc.KeyExist("camera"));
  // only ASCII letters fold
  EXPECT_FALSE(doc.KeyExist("\xC3\xA9t\xC3\xA9"));

  EXPECT_FALSE(doc.Add("Cmd", 7));
  EXPECT_EQ(doc.GetErrMsg(), "key exists!");
  EXPECT_EQ(doc.ToString(), "{\"CMD\":3,\"cameraId\":\"back\",\"Id\":1,\"ID\":2,\"\xC3\x89t\xC3\xA9\":4}");
}

TEST(CJSonObject, ReadsInt32AndTextByKind) {
  CJSonObject doc;
  ASSERT_TRUE(
      doc.Parse("{\"i\":10,\"neg\":-5,\"max\":4294967295,\"wide\":4294967296,\"d\":2.5,\"nd\":-2.5,\"e\":1e3,"
                "\"big\":1e10,\"small\":-1e10,\"inf\":1e400,\"edge\":2147483647.9,\"t\":true,\"n\":null,\"s\":\"5\","
                "\"o\":{},\"a\":[]}"));
  const struct {
    const char* name;
    bool found;
    int32_t value;
  } cases[] = {
      {"i", true, 10},
      {"neg", true, -5},
      {"max", true, -1},  // the low 32 bits
      {"wide", true, 0},
      {"d", true, 2},
      {"nd", true, -2},
      {"e", true, 1000},
      // doubles outside the 32-bit range saturate
      {"big", true, std::numeric_limits<int32_t>::max()},
      {"small", true, std::numeric_limits<int32_t>::min()},
      {"inf", true, std::numeric_limits<int32_t>::max()},
      {"edge", true, 2147483647},
      {"t", false, 77},
      {"n", false, 77},
      {"s", false, 77},
      {"o", false, 77},
      {"a", false, 77},
      {"missing", false, 77},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t out = 77;
    EXPECT_EQ(doc.Get(c.name, out), c.found);
    EXPECT_EQ(out, c.value);
  }

  std::string text = "unchanged";
  EXPECT_FALSE(doc.Get("i", text));
  EXPECT_FALSE(doc.Get("t", text));
  EXPECT_FALSE(doc.Get("missing", text));
  EXPECT_EQ(text, "unchanged");
  EXPECT_TRUE(doc.Get("s", text));
  EXPECT_EQ(text, "5");

  CJSonObject array;
  ASSERT_TRUE(array.Parse("[{\"i\":1}]"));
  int32_t out = 77;
  EXPECT_FALSE(array.Get("i", out));
  EXPECT_EQ(out, 77);
}

TEST(CJSonObject, AddsMembersInOrderAndPrintsThem) {
  CJSonObject data;
  EXPECT_FALSE(data.Add("list", CJSonObject()));
  EXPECT_EQ(data.GetErrMsg(), kParseError);
  EXPECT_TRUE(data.IsEmpty());  // a failed Add leaves no root behind

  CJSonObject list;
  ASSERT_TRUE(list.Parse("[1,\"two\",{\"x\":2.5}]"));
  EXPECT_TRUE(data.Add("list", list));
  EXPECT_TRUE(data.Add("text", std::string("tab\there")));
  EXPECT_TRUE(data.Add("name", "ph\xC3\xB4ne"));
  EXPECT_TRUE(data.Add("minus", int32_t{-1}));
  EXPECT_TRUE(data.Add("port", int32_t{50000}));
  EXPECT_TRUE(data.Add("wide", int64_t{4294967296}));
  EXPECT_TRUE(data.Add("low", std::numeric_limits<int64_t>::min()));
  EXPECT_FALSE(data.Add("nothing", static_cast<const char*>(nullptr)));

  CJSonObject cmd;
  EXPECT_TRUE(cmd.Add("ver", "1"));
  EXPECT_TRUE(cmd.Add("cmd", int32_t{0}));
  EXPECT_TRUE(cmd.Add("data", data));
  const std::string expected =
      "{\"ver\":\"1\",\"cmd\":0,\"data\":{\"list\":[1,\"two\",{\"x\":2.500000000000000}],\"text\":\"tab\\there\","
      "\"name\":\"ph\xC3\xB4ne\",\"minus\":-1,\"port\":50000,\"wide\":4294967296,\"low\":-9223372036854775808}}";
  EXPECT_EQ(cmd.ToString(), expected);

  // Members are copies: later changes to the source do not reach them.
  EXPECT_TRUE(data.Add("late", 1));
  EXPECT_EQ(cmd.ToString(), expected);
  // A document can take a copy of itself.
  CJSonObject self;
  ASSERT_TRUE(self.Parse("{\"a\":1}"));
  EXPECT_TRUE(self.Add("me", self));
  EXPECT_EQ(self.ToString(), "{\"a\":1,\"me\":{\"a\":1}}");
}

TEST(CJSonObject, AddToANonObjectRootFailsAndLeavesItUnchanged) {
  for (const char* text : {"[1,2]", "5", "\"s\""}) {
    SCOPED_TRACE(text);
    CJSonObject doc;
    ASSERT_TRUE(doc.Parse(text));
    const std::string before = doc.ToString();
    CJSonObject value;
    ASSERT_TRUE(value.Parse("{}"));
    EXPECT_FALSE(doc.Add("a", 1));
    EXPECT_EQ(doc.GetErrMsg(), "not a json object! json array?");
    EXPECT_FALSE(doc.Add("b", value));
    EXPECT_FALSE(doc.Add("c", "x"));
    EXPECT_EQ(doc.ToString(), before);
  }
}

TEST(CJSonObject, ChildDocumentsAreStableAndLive) {
  CJSonObject doc;
  ASSERT_TRUE(doc.Parse("{\"data\":{\"cams\":[{\"id\":\"a\"},{\"id\":\"b\"}]},\"n\":1}"));
  CJSonObject& data = doc["data"];
  EXPECT_EQ(&doc["data"], &data);
  EXPECT_NE(&doc["DATA"], &data);  // the cache is by exact name; both refer to the same member
  EXPECT_EQ(doc["DATA"].ToString(), data.ToString());

  CJSonObject& cams = data["cams"];
  ASSERT_TRUE(cams.IsArray());
  EXPECT_EQ(cams.GetArraySize(), 2);
  CJSonObject& second = cams[1];
  EXPECT_EQ(&cams[1], &second);
  std::string id;
  EXPECT_TRUE(second.Get("id", id));
  EXPECT_EQ(id, "b");

  // Missing members, indexes past the end, and look-ups of the wrong kind give empty children.
  for (CJSonObject* empty : {&cams[2], &doc["none"], &doc[0], &cams["id"], &doc["n"]["x"], &doc["none"]["x"][3]}) {
    EXPECT_TRUE(empty->IsEmpty());
    EXPECT_EQ(empty->ToString(), "");
    EXPECT_EQ(empty->GetArraySize(), 0);
  }

  // Children refer to the parent's tree: an Add through a child shows in the parent.
  EXPECT_TRUE(second.Add("name", "rear"));
  EXPECT_EQ(doc.ToString(), "{\"data\":{\"cams\":[{\"id\":\"a\"},{\"id\":\"b\",\"name\":\"rear\"}]},\"n\":1}");
  // A child handed out for a missing member shows it once the member exists.
  CJSonObject& later = doc["later"];
  EXPECT_TRUE(doc.Add("later", 5));
  EXPECT_EQ(&doc["later"], &later);
  EXPECT_EQ(later.ToString(), "5");
  // A child that refers to nothing cannot take members: they would go nowhere the parent sees.
  EXPECT_FALSE(doc["absent"].Add("x", 1));
  EXPECT_EQ(doc["absent"].GetErrMsg(), "json data is null!");
  EXPECT_FALSE(doc.KeyExist("absent"));

  // Get by document makes an independent copy through text.
  CJSonObject copy;
  EXPECT_TRUE(doc.Get("data", copy));
  EXPECT_TRUE(copy["cams"][0].Add("extra", 1));
  EXPECT_EQ(doc["data"]["cams"][0].ToString(), "{\"id\":\"a\"}");
  EXPECT_FALSE(doc.Get("missing", copy));
  EXPECT_TRUE(copy.IsObject());
  // A copy into the document itself replaces it.
  EXPECT_TRUE(doc.Get("n", doc));
  EXPECT_EQ(doc.ToString(), "1");

  // Parse and Clear return to empty; fresh look-ups see the new tree.
  ASSERT_TRUE(doc.Parse("{\"data\":[7]}"));
  EXPECT_TRUE(doc["data"].IsArray());
  doc.Clear();
  EXPECT_TRUE(doc.IsEmpty());
  EXPECT_EQ(doc.ToString(), "");
  EXPECT_TRUE(doc.Add("x", 1));
  EXPECT_EQ(doc.ToString(), "{\"x\":1}");
}

}  // namespace
