/*
 * Pins down what the JSON reader accepts, the exact message and position for what it refuses, and
 * the kind and spelling of the values it yields. A table of broken texts goes through both the
 * text and the byte entry point, which must agree. The later tests read valid texts and mostly
 * check them by writing the value back with to_compact, so they depend on the writer as well. The
 * last test edits objects and converts values without reading any text.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/json/json.hpp"

namespace hfm::json {
namespace {

// Filled by position in the table: the text first, then the complete message, position included.
struct SyntaxCase {
  std::string text;
  std::string message;
};

class SyntaxErrors : public ::testing::TestWithParam<SyntaxCase> {};

// Success is ruled out by a fatal assertion before error() is used, for each of the two entry
// points.
TEST_P(SyntaxErrors, MessageAndPosition) {
  const auto& c = GetParam();
  auto r = json_value_from_str(c.text);
  ASSERT_FALSE(r.ok()) << c.text;
  EXPECT_EQ(r.error(), c.message) << c.text;
  // Bytes and text follow the same rules.
  auto b = json_value_from_slice(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size()));
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SyntaxErrors,
    ::testing::Values(
        SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"   ", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        SyntaxCase{"{} x", "trailing characters at line 1 column 4"},
        SyntaxCase{"[1,2", "EOF while parsing a list at line 1 column 4"},
        SyntaxCase{"[", "EOF while parsing a list at line 1 column 1"},
        SyntaxCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        SyntaxCase{"{\n", "EOF while parsing an object at line 2 column 0"},
        SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"[1,", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        SyntaxCase{"tru", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"[trux]", "expected ident at line 1 column 5"},
        SyntaxCase{"nulL", "expected ident at line 1 column 4"},
        SyntaxCase{"x", "expected value at line 1 column 1"},
        SyntaxCase{"'a'", "expected value at line 1 column 1"},
        SyntaxCase{"[NaN]", "expected value at line 1 column 2"},
        SyntaxCase{"\"\\x\"", "invalid escape at line 1 column 3"},
        SyntaxCase{"[\"\\u12\"]", "invalid escape at line 1 column 8"},
        SyntaxCase{"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        SyntaxCase{"01", "invalid number at line 1 column 2"},
        SyntaxCase{"1.x", "invalid number at line 1 column 3"},
        SyntaxCase{"1.", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1e", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"[1e+]", "invalid number at line 1 column 5"},
        SyntaxCase{"-", "EOF while parsing a value at line 1 column 1"},
        SyntaxCase{"-a", "invalid number at line 1 column 2"},
        SyntaxCase{"[.5]", "expected value at line 1 column 2"},
        SyntaxCase{"1e400", "number out of range at line 1 column 5"},
        SyntaxCase{"[-1e400]", "number out of range at line 1 column 7"},
        SyntaxCase{"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        SyntaxCase{"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
        SyntaxCase{"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
        SyntaxCase{std::string("\"a\x01\""),
                   "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        SyntaxCase{"\"a\nb\"",
                   "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        SyntaxCase{"{1:2}", "key must be a string at line 1 column 2"},
        SyntaxCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        SyntaxCase{"[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{"[\n1,\n2,\n]", "trailing comma at line 4 column 1"},
        SyntaxCase{"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        SyntaxCase{"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        SyntaxCase{"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"{\"a\":1}\n\n]", "trailing characters at line 3 column 1"},
        SyntaxCase{"[1]]", "trailing characters at line 1 column 4"}));

TEST(JsonRead, DepthLimitIsExactly128Levels) {
  // Arrays and objects are tried separately, each at the full depth. The number inside the
  // innermost object does not count as a level.
  std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(json_value_from_str(ok).ok());
  std::string objects;
  for (int i = 0; i < kMaxDepth; ++i) objects += "{\"a\":";
  EXPECT_TRUE(json_value_from_str(objects + "1" + std::string(kMaxDepth, '}')).ok());

  auto deep = json_value_from_str(std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']'));
  ASSERT_FALSE(deep.ok());
  // The error comes at the 129th opening bracket, before any closing one is read. The column is
  // written out, so a change of kMaxDepth has to be followed here.
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 129");
  // A very deep text fails without exhausting the stack.
  EXPECT_FALSE(json_value_from_str(std::string(1'000'000, '[')).ok());
}

TEST(JsonRead, WhiteSpaceAroundTheValue) {
  EXPECT_TRUE(json_value_from_str(" \t\r\n{\"a\":1}\n").ok());
  EXPECT_TRUE(json_value_from_str("{}\n").ok());
  // A form feed is not JSON white space, so it counts as a trailing character, the third byte of
  // the text.
  auto ff = json_value_from_str("{}\f");
  ASSERT_FALSE(ff.ok());
  EXPECT_EQ(ff.error(), "trailing characters at line 1 column 3");
}

TEST(JsonRead, NumbersKeepTheirKind) {
  struct Case {
    const char* text;
    Value::Kind kind;
    std::string written;
  };
  // An integer takes the first kind that holds it: Int up to 2^63 - 1, UInt up to 2^64 - 1, then
  // Double with its digits rounded. -0 becomes a Double because an integer has no negative zero. A
  // fraction or exponent gives a Double even for a whole value, so 1E2 is written as 100.0.
  // Numbers too small for a double turn into 0.0 and are no error, unlike 1e400 in the table
  // above.
  const Case cases[] = {
      {"0", Value::Kind::Int, "0"},
      {"-5", Value::Kind::Int, "-5"},
      {"9223372036854775807", Value::Kind::Int, "9223372036854775807"},
      {"9223372036854775808", Value::Kind::UInt, "9223372036854775808"},
      {"18446744073709551615", Value::Kind::UInt, "18446744073709551615"},
      {"18446744073709551616", Value::Kind::Double, "1.8446744073709552e19"},
      {"-9223372036854775808", Value::Kind::Int, "-9223372036854775808"},
      {"-9223372036854775809", Value::Kind::Double, "-9.223372036854776e18"},
      {"-0", Value::Kind::Double, "-0.0"},
      {"1E2", Value::Kind::Double, "100.0"},
      {"1.5", Value::Kind::Double, "1.5"},
      {"123.456e-789", Value::Kind::Double, "0.0"},
      {"0.1e-999999999999999999999", Value::Kind::Double, "0.0"},
  };
  for (const auto& c : cases) {
    auto v = json_value_from_str(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error();
    EXPECT_EQ(v->kind(), c.kind) << c.text;
    EXPECT_EQ(to_compact(*v), c.written) << c.text;
  }
}

TEST(JsonRead, IntegersBeyondSixtyFourBitsCanKeepTheirDigits) {
  // Two of the five numbers fit neither 64-bit kind, one being just below the signed minimum; the
  // other three show what the keeping reader leaves alone.
  const std::string text = R"({"a":[123456789012345678901234567890,-9223372036854775809,1.5e300,-0,7]})";
  auto kept = json_value_from_str_keeping_integers(text);
  ASSERT_TRUE(kept.ok()) << kept.error();
  // Zero and numbers with a fraction or exponent stay doubles.
  EXPECT_EQ(to_compact(*kept),
            R"({"a":[123456789012345678901234567890,-9223372036854775809,1.5e300,-0.0,7]})");
  const Value& big = (*kept)["a"][0];
  EXPECT_EQ(big.kind(), Value::Kind::BigInt);
  EXPECT_TRUE(big.is_number());
  // A BigInt is a number but not an integer to callers, so code that tests is_integer() before
  // taking 64 bits does not pick it up. as_f64() gives the nearest double.
  EXPECT_FALSE(big.is_integer());
  EXPECT_EQ(big.as_f64(), 1.2345678901234568e29);
  EXPECT_EQ(to_pretty((*kept)["a"]),
            "[\n  123456789012345678901234567890,\n  -9223372036854775809,\n  1.5e300,\n  -0.0,\n  7\n]");
  // A record field reads it as it read the double before.
  EXPECT_EQ(decode_value<double>(big).value(), 1.2345678901234568e29);
  // The message names a floating point value although the digits were kept, so it reads the same
  // as for a Double.
  EXPECT_EQ(decode_value<std::uint64_t>(big).error(),
            "invalid type: floating point `1.2345678901234568e29`, expected u64");
}

TEST(JsonRead, StringsDecodeEscapes) {
  auto v = json_value_from_str(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20AC\uD83D\uDE00", "caf\u00E9 é"])");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(*(*v)[0].as_string(), "\"\\/\b\f\n\r\t");
  // The surrogate pair D83D DE00 joins into one character: 0x10000 + (0x3D << 10) + 0x200 =
  // 0x1F600, which takes four bytes in UTF-8.
  EXPECT_EQ(*(*v)[1].as_string(), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(*(*v)[2].as_string(), "caf\xC3\xA9 \xC3\xA9");
  auto nul = json_value_from_str(R"("a\u0000b")");
  ASSERT_TRUE(nul.ok());
  // The length is given because a literal without it would end at the zero byte and compare as
  // "a".
  EXPECT_EQ(std::string_view(*nul->as_string()), std::string_view("a\0b", 3));
}

TEST(JsonRead, ObjectsAreSortedAndTheLastRepeatWins) {
  auto v = json_value_from_str(R"({"b":1,"a":{"y":2,"x":3},"b":4,"B":5})");
  ASSERT_TRUE(v.ok());
  // Keys are ordered by byte value, so the capital B comes before a. The nested object is sorted
  // too, and b keeps 4, its later value.
  EXPECT_EQ(to_compact(*v), R"({"B":5,"a":{"x":3,"y":2},"b":4})");
  EXPECT_EQ(v->find("b")->as_i64(), 4);
  EXPECT_EQ(v->find("c"), nullptr);
  // Indexing with an absent key yields a null value, where find() returns a null pointer.
  EXPECT_TRUE((*v)["zz"].is_null());

  // Many members take the other sorting path.
  std::string text = "{";
  // Writes 41 members under 20 keys, counting down. k0 is given 40, 20 and 0 in turn and k19 is
  // given 39 and 19, so the last repeat is the smallest number.
  for (int i = 40; i >= 0; --i) text += "\"k" + std::to_string(i % 20) + "\":" + std::to_string(i) + ",";
  // Replaces the comma after the last member, which would otherwise be a trailing comma error.
  text.back() = '}';
  auto many = json_value_from_str(text);
  ASSERT_TRUE(many.ok());
  ASSERT_EQ(many->as_object()->size(), 20u);
  EXPECT_EQ(many->find("k0")->as_i64(), 0);
  EXPECT_EQ(many->find("k19")->as_i64(), 19);
}

TEST(JsonValue, ObjectEditing) {
  // The members are given out of order, and the text written below still comes out sorted.
  Object o{{"b", 1}, {"a", "x"}};
  o["c"] = Value(Array{1, 2});
  o.insert_or_assign("a", true);
  EXPECT_TRUE(o.erase("b"));
  // erase() tells whether something was removed, so a second call for the same key returns false.
  EXPECT_FALSE(o.erase("b"));
  EXPECT_EQ(to_compact(Value(o)), R"({"a":true,"c":[1,2]})");
  EXPECT_EQ(Value(5u).as_u64(), 5u);
  // A conversion that cannot keep the value returns nullopt: -1 does not wrap to a large unsigned
  // number, and a string is not turned into a double.
  EXPECT_EQ(Value(-1).as_u64(), std::nullopt);
  EXPECT_EQ(Value(18446744073709551615ull).kind(), Value::Kind::UInt);
  EXPECT_EQ(Value("s").as_f64(), std::nullopt);
}

}  // namespace
}  // namespace hfm::json
