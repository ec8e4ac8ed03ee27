/*
 * Checks the JSON writer's text against literal expected strings, for generic documents and for
 * records. Documents go through to_compact or to_pretty, where object members come out in key
 * order; records go through encode_compact or encode_pretty, where members follow the record's
 * field list. Finite doubles and the members of an unordered map are also read back with
 * json_value_from_str, so the value is checked as well as the text. The tests share no state and
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "foundation/json/json.hpp"
#include "foundation/json/records.hpp"

namespace hfm::json {
namespace {

TEST(JsonWrite, DoublesShortestWithFractionOrExponent) {
  struct Case {
    double d;
    const char* text;
  };
  // The rows sit on both sides of the layout limits: 1e15 is still plain decimal and 1e16 is not,
  // 0.00001 is plain and 1e-7 is not. 12345678901234567 has no exact double, so its shortest
  // digits end in 68.
  const Case cases[] = {
      {100.0, "100.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e21, "1e21"},
      {1.5e300, "1.5e300"},
      {12345678901234567.0, "1.2345678901234568e16"},
      {0.00001, "0.00001"},
      {0.000123, "0.000123"},
      {1e-7, "1e-7"},
      {1.25e-7, "1.25e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_double(c.d), c.text) << c.d;
    // Infinity and NaN are written as null, which does not read back as a number, so only finite
    // rows make the round trip.
    if (std::isfinite(c.d)) {
      auto back = json_value_from_str(c.text);
      ASSERT_TRUE(back.ok()) << c.text;
      // -0.0 == 0.0 holds, so this check cannot see a lost sign; the text comparison above does.
      EXPECT_EQ(back->as_f64(), c.d) << c.text;
    }
  }
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The explicit length keeps the NUL byte, which would otherwise end the literal and leave an
  // empty string.
  const Case cases[] = {
      {"a\nb", R"("a\nb")"},
      {"\x1f", R"("\u001f")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"a/b", R"("a/b")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\t\f\r", R"("\b\t\f\r")"},
      {"\x7f\xC3\xA9\xE2\x82\xAC", "\"\x7f\xC3\xA9\xE2\x82\xAC\""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_compact(Value(c.in)), c.out);
}

// Long strings are scanned a word at a time: each byte class at every place in and
// across the words, and bytes next to the escaped range that must pass unchanged.
TEST(JsonWrite, StringEscapesAtEveryOffsetOfLongText) {
  struct Case {
    char in;
    std::string out;
  };
  // '!' and '#' surround the quote (0x22), '[' and ']' surround the backslash (0x5c), and 0xa2 and
  // 0xdc are those two with the top bit set, which a word test that ignores that bit would mistake
  // for them.
  const Case cases[] = {
      {'\0', "\\u0000"}, {'\x1f', "\\u001f"}, {'\n', "\\n"}, {'"', "\\\""}, {'\\', "\\\\"},
      {' ', " "},        {'!', "!"},           {'#', "#"},      {'[', "["},        {']', "]"},
      {'\x7f', "\x7f"}, {'\x80', "\x80"},      {'\xa2', "\xa2"}, {'\xdc', "\xdc"}, {'\xff', "\xff"},
  };
  for (const auto& c : cases) {
    // 19 bytes make two 8-byte words and a tail of three, so offsets 7, 8, 15 and 16 fall on the
    // word edges.
    for (std::size_t at = 0; at < 19; ++at) {
      std::string in(19, 'a');
      in[at] = c.in;
      std::string expected = "\"" + std::string(at, 'a') + c.out + std::string(18 - at, 'a') + "\"";
      EXPECT_EQ(to_compact(Value(in)), expected) << "byte " << static_cast<int>(c.in) << " at " << at;
    }
  }
  // Escapes in several words of one text.
  EXPECT_EQ(to_compact(Value(std::string("abcdefg\"hijklmn\\opqrstu\tv"))), R"("abcdefg\"hijklmn\\opqrstu\tv")");
}

TEST(JsonWrite, PrettyForm) {
  // The keys arrive as b, a, d and must come out sorted; empty containers stay on one line even
  // when nested.
  auto v = json_value_from_str(R"({"b":[1,{"c":null},[]],"a":{},"d":"x"})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(to_pretty(*v),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"c\": null\n"
            "    },\n"
            "    []\n"
            "  ],\n"
            "  \"d\": \"x\"\n"
            "}");
  EXPECT_EQ(to_pretty(Value(Array{})), "[]");
  EXPECT_EQ(to_pretty(Value(7)), "7");
  EXPECT_EQ(to_compact(*v), R"({"a":{},"b":[1,{"c":null},[]],"d":"x"})");
}

TEST(JsonWrite, RecordsInDeclarationOrderWithNulls) {
  jt::BatchItem item{"m", "https://x/y.zip", "y.zip", std::nullopt};
  EXPECT_EQ(encode_compact(item),
            R"({"modid":"m","url":"https://x/y.zip","filename":"y.zip","replaceOldFilename":null})");
  jt::Summary s{8080, "srv"};
  EXPECT_EQ(encode_pretty(s), "{\n  \"port\": 8080,\n  \"name\": \"srv\"\n}");
  EXPECT_EQ(encode_compact(std::vector<jt::Summary>{{1, std::nullopt}, {2, "b"}}),
            R"([{"port":1,"name":null},{"port":2,"name":"b"}])");
  EXPECT_EQ(encode_pretty(std::vector<jt::Summary>{}), "[]");

  jt::Listing l;
  l.total = -3;
  l.mods = {{"a", "a.zip"}};
  l.tags = {{"k1", "v1"}, {"k2", "v2"}, {"k3", "v3"}};
  l.counts = {4294967295u};
  // The embedded document sorts its own keys, so y precedes z in the output although the record
  // around it keeps declaration order.
  l.raw = Value(Object{{"z", 1}, {"y", 2.5}});
  std::string text = encode_compact(l);
  // Map members come in any order; compare them as a set through the generic reader.
  auto back = json_value_from_str(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(to_compact((*back)["tags"]), R"({"k1":"v1","k2":"v2","k3":"v3"})");
  EXPECT_EQ(text.substr(0, text.find("\"tags\"")),
            R"({"total":-3,"mods":[{"modid":"a","filename":"a.zip"}],)");
  EXPECT_NE(text.find(R"("counts":[4294967295],"raw":{"y":2.5,"z":1},"score":null})"), std::string::npos)
      << text;
}

TEST(JsonWrite, CommandResultsOfEveryShape) {
  EXPECT_EQ(encode_compact(std::string("a\"b")), R"("a\"b")");
  EXPECT_EQ(encode_compact(true), "true");
  EXPECT_EQ(encode_compact(std::uint16_t{65535}), "65535");
  EXPECT_EQ(encode_compact(std::optional<std::string>{}), "null");
  EXPECT_EQ(encode_compact(nullptr), "null");
  EXPECT_EQ(encode_null(), "null");
  EXPECT_EQ(encode_compact(std::vector<std::string>{"a", "b"}), R"(["a","b"])");
  // to_value builds a generic document, so filename comes before modid, the reverse of the
  // record's field order.
  EXPECT_EQ(to_compact(to_value(jt::EnableItem{"m", "f"})), R"({"filename":"f","modid":"m"})");
}

}  // namespace
}  // namespace hfm::json
