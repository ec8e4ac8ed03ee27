/*
 * Checks how JSON becomes typed records along two paths: decode_json reads straight from text and
 * reports positions, decode_value works on a parsed Value and reports none. Each path has a table
 * of inputs with their exact messages, run through small templates that turn a result into a
 * string, so that cases for different record types share one table. The remaining tests look at
 * the decoded fields: the object and array forms, defaults, dropped members and a round trip
 * through the encoders. The record types come from the jt namespace, and their field order decides
 * what an array element means.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/json/json.hpp"
#include "foundation/json/records.hpp"

namespace hfm::json {
namespace {

// Whole-text record reading: every error carries the position where the reader stood.
struct TextCase {
  // Becomes part of the test's name through the generator at the end of the table, so it must be
  // unique there and hold only letters, digits and underscores.
  const char* name;
  // An instance of text_error for the record type under test; a plain function pointer hides that
  // type from the table.
  std::string (*decode)(const std::string&);
  std::string text;
  std::string message;
};

// Success comes back as "ok", which lets the table also hold inputs that must be accepted. The
// decoded record itself is discarded, so such a case shows only that the text was taken.
template <class T>
std::string text_error(const std::string& text) {
  auto r = decode_json<T>(text);
  return r.ok() ? "ok" : r.error();
}

class RecordTextErrors : public ::testing::TestWithParam<TextCase> {};

TEST_P(RecordTextErrors, Message) {
  const auto& c = GetParam();
  EXPECT_EQ(c.decode(c.text), c.message) << c.text;
}

// The column shows how far the reader had got. A wrong scalar is reported after its last byte:
// 70000 ends at column 13. A wrong list or map is reported before it is entered: for {"mods":{}}
// column 8 is the colon. A repeated key fails at its closing quote, before its value is read, even
// if the first value was null. A missing field is known only at the closing brace, and the first
// in record order is named. A dropped member still has to be valid JSON.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordTextErrors,
    ::testing::Values(
        TextCase{"port_too_big", text_error<jt::Summary>, R"({"port":70000})",
                 "invalid value: integer `70000`, expected u16 at line 1 column 13"},
        TextCase{"port_negative", text_error<jt::Summary>, R"({"port":-1})",
                 "invalid value: integer `-1`, expected u16 at line 1 column 10"},
        TextCase{"port_fraction", text_error<jt::Summary>, R"({"port":1.5})",
                 "invalid type: floating point `1.5`, expected u16 at line 1 column 11"},
        TextCase{"port_string", text_error<jt::Summary>, R"({"port":"x"})",
                 "invalid type: string \"x\", expected u16 at line 1 column 11"},
        TextCase{"port_bool", text_error<jt::Summary>, R"({"port":true})",
                 "invalid type: boolean `true`, expected u16 at line 1 column 12"},
        TextCase{"name_number", text_error<jt::Summary>, R"({"port":1,"name":5})",
                 "invalid type: integer `5`, expected a string at line 1 column 18"},
        TextCase{"null_for_required_text", text_error<jt::EnableItem>, R"({"modid":null,"filename":"f"})",
                 "invalid type: null, expected a string at line 1 column 13"},
        TextCase{"array_for_text", text_error<jt::EnableItem>, R"({"modid":[1],"filename":"f"})",
                 "invalid type: sequence, expected a string at line 1 column 9"},
        TextCase{"missing_first_in_order", text_error<jt::BatchItem>, R"({"filename":"f"})",
                 "missing field `modid` at line 1 column 16"},
        TextCase{"missing_after_spaces", text_error<jt::EnableItem>, "{\"modid\":\"a\" \n }",
                 "missing field `filename` at line 2 column 2"},
        TextCase{"duplicate", text_error<jt::EnableItem>, R"({"modid":"a","modid":"b","filename":"f"})",
                 "duplicate field `modid` at line 1 column 20"},
        TextCase{"duplicate_optional", text_error<jt::Summary>, R"({"name":null,"port":1,"name":"x"})",
                 "duplicate field `name` at line 1 column 28"},
        TextCase{"array_too_short", text_error<jt::BatchItem>, R"(["a","b","c"])",
                 "invalid length 3, expected struct BatchDownloadItem with 4 elements at line 1 column 13"},
        TextCase{"array_too_long", text_error<jt::BatchItem>, R"(["a","b","c","d","e"])",
                 "trailing characters at line 1 column 18"},
        TextCase{"array_trailing_comma", text_error<jt::EnableItem>, R"(["a","b",])",
                 "trailing comma at line 1 column 10"},
        TextCase{"number_for_record", text_error<jt::EnableItem>, "5",
                 "invalid type: integer `5`, expected struct EnableModItem at line 1 column 1"},
        TextCase{"string_for_record", text_error<jt::EnableItem>, R"("m")",
                 "invalid type: string \"m\", expected struct EnableModItem at line 1 column 3"},
        TextCase{"empty_text", text_error<jt::EnableItem>, "",
                 "EOF while parsing a value at line 1 column 0"},
        TextCase{"trailing_after_record", text_error<jt::Summary>, R"({"port":1} x)",
                 "trailing characters at line 1 column 12"},
        TextCase{"syntax_in_dropped_member", text_error<jt::Summary>, R"({"port":1,"x":[1,]})",
                 "trailing comma at line 1 column 18"},
        TextCase{"nested_missing", text_error<jt::Listing>, R"({"mods":[{"modid":"a"}]})",
                 "missing field `filename` at line 1 column 22"},
        TextCase{"nested_element_type", text_error<jt::Listing>, R"({"total":1,"counts":[1,-2]})",
                 "invalid value: integer `-2`, expected u32 at line 1 column 25"},
        TextCase{"map_value_type", text_error<jt::Listing>, R"({"tags":{"a":"b","c":1}})",
                 "invalid type: integer `1`, expected a string at line 1 column 22"},
        TextCase{"map_for_list", text_error<jt::Listing>, R"({"mods":{}})",
                 "invalid type: map, expected a sequence at line 1 column 8"},
        TextCase{"i64_overflow", text_error<jt::Listing>, R"({"total":9223372036854775808})",
                 "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 28"},
        TextCase{"defaults_in_short_array", text_error<jt::Prefs>, R"([null])", "ok"},
        TextCase{"ints_only_for_ints", text_error<jt::Listing>, R"({"total":1e3})",
                 "invalid type: floating point `1000.0`, expected i64 at line 1 column 12"}),
    [](const auto& info) { return std::string(info.param.name); });

// The object form finds fields by key in any order. The array form goes by position: modid, url,
// filename, replaceOldFilename.
TEST(RecordText, ReadsBothFormsAndDropsUnknownMembers) {
  auto obj = decode_json<jt::BatchItem>(
      R"({"url":"u","extra":{"deep":[1,2,{"x":null}]},"modid":"m","filename":"f","replaceOldFilename":null})");
  ASSERT_TRUE(obj.ok()) << obj.error();
  EXPECT_EQ(obj->modid, "m");
  EXPECT_EQ(obj->url, "u");
  // A null for an optional field leaves it empty, the same as in the array form below.
  EXPECT_FALSE(obj->replaceOldFilename.has_value());

  // The null has to be there: the three-element array in the table above is refused for its
  // length, although the fourth field is optional.
  auto arr = decode_json<jt::BatchItem>(R"(["m","u","f",null])");
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(arr->filename, "f");
  EXPECT_FALSE(arr->replaceOldFilename.has_value());

  auto given = decode_json<jt::BatchItem>(R"(["m","u","f","old.zip"])");
  ASSERT_TRUE(given.ok());
  EXPECT_EQ(given->replaceOldFilename, "old.zip");

  // The same text read as a generic document keeps the extra member.
  auto doc = json_value_from_str(R"({"modid":"m","extra":1})");
  ASSERT_TRUE(doc.ok());
  EXPECT_TRUE(doc->find("extra") != nullptr);
}

TEST(RecordText, MissingFieldsTakeTheirDefaults) {
  // An empty object is enough for jt::Prefs, as each of its fields can be absent. The line break
  // after the object is accepted as white space.
  auto p = decode_json<jt::Prefs>("{}\n");
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_FALSE(p->theme.has_value());
  EXPECT_FALSE(p->onboardingCompleted);
  EXPECT_FALSE(p->autoCheckUpdates);
  // The default of a field need not be the empty value of its type: an absent mode reads as
  // "default".
  EXPECT_EQ(p->mode, "default");

  // autoCheckUpdates is left out here, so given and absent fields also work side by side.
  auto q = decode_json<jt::Prefs>(R"({"theme":"dark","onboardingCompleted":true,"mode":"m"})");
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->theme, "dark");
  EXPECT_TRUE(q->onboardingCompleted);
  EXPECT_EQ(q->mode, "m");
}

TEST(RecordText, RoundTripThroughTheEncoders) {
  // The record mixes a list of records, a map, a list of numbers, a free-form Value and a double.
  // One name is not ASCII, so the UTF-8 bytes have to survive writing and reading.
  jt::Listing l;
  l.total = 9;
  l.mods = {{"a", "a.zip"}, {"é", "b.zip"}};
  l.tags = {{"x", "y"}};
  l.counts = {0, 7};
  l.raw = Value(Array{Value(), true, "s"});
  l.score = 0.5;
  // The compact and the pretty text must both read back to the same record, so the layout carries
  // no meaning.
  for (const std::string& text : {encode_compact(l), encode_pretty(l)}) {
    auto back = decode_json<jt::Listing>(text);
    ASSERT_TRUE(back.ok()) << back.error();
    // The records in mods are compared through their encoded text, the other members directly.
    EXPECT_EQ(encode_compact(back->mods), encode_compact(l.mods));
    EXPECT_EQ(back->tags, l.tags);
    EXPECT_EQ(back->counts, l.counts);
    EXPECT_EQ(back->raw, l.raw);
    // 0.5 is exact in binary, so comparing for equality is sound here.
    EXPECT_EQ(back->score, 0.5);
  }
}

// Decoding an already-parsed argument: same texts, no positions.
struct ValueCase {
  // Used as the test's name in the same way as in TextCase, with the same limits on its
  // characters.
  const char* name;
  // Takes a parsed Value, so the JSON text of the case has to be valid; only decoding it may fail.
  std::string (*decode)(const Value&);
  std::string json;
  std::string message;
};

// The counterpart of text_error for parsed values, again with "ok" for success. T may also be a
// plain type such as bool, a list, a map or an optional.
template <class T>
std::string value_error(const Value& v) {
  auto r = decode_value<T>(v);
  return r.ok() ? "ok" : r.error();
}

class ValueErrors : public ::testing::TestWithParam<ValueCase> {};

// A text that does not parse stops the case with a fatal assertion, so a syntax error cannot pass
// for a decoding message.
TEST_P(ValueErrors, Message) {
  const auto& c = GetParam();
  auto v = json_value_from_str(c.json);
  ASSERT_TRUE(v.ok()) << c.json;
  EXPECT_EQ(c.decode(*v), c.message) << c.json;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValueErrors,
    ::testing::Values(
        ValueCase{"port_too_big", value_error<jt::Summary>, R"({"port":70000})",
                  "invalid value: integer `70000`, expected u16"},
        ValueCase{"port_negative", value_error<jt::Summary>, R"({"port":-1})",
                  "invalid value: integer `-1`, expected u16"},
        ValueCase{"port_fraction", value_error<jt::Summary>, R"({"port":1.5})",
                  "invalid type: floating point `1.5`, expected u16"},
        ValueCase{"three_elements", value_error<jt::BatchItem>, R"(["a","b","c"])",
                  "invalid length 3, expected struct BatchDownloadItem with 4 elements"},
        ValueCase{"five_elements", value_error<jt::BatchItem>, R"(["a","b","c","d","e"])",
                  "invalid length 5, expected fewer elements in array"},
        ValueCase{"four_with_null", value_error<jt::BatchItem>, R"(["a","b","c",null])", "ok"},
        ValueCase{"number_for_record", value_error<jt::EnableItem>, "5",
                  "invalid type: integer `5`, expected struct EnableModItem"},
        ValueCase{"null_for_record", value_error<jt::EnableItem>, "null",
                  "invalid type: null, expected struct EnableModItem"},
        ValueCase{"missing", value_error<jt::EnableItem>, R"({"filename":"f","zzz":1})",
                  "missing field `modid`"},
        ValueCase{"null_text", value_error<jt::EnableItem>, R"({"modid":null,"filename":"f"})",
                  "invalid type: null, expected a string"},
        ValueCase{"nested_element", value_error<std::vector<jt::EnableItem>>,
                  R"([{"modid":"a","filename":"b"},{}])", "missing field `modid`"},
        ValueCase{"list_not_array", value_error<std::vector<jt::EnableItem>>, R"({"a":1})",
                  "invalid type: map, expected a sequence"},
        ValueCase{"u16_string", value_error<std::uint16_t>, R"("x")",
                  "invalid type: string \"x\", expected u16"},
        ValueCase{"u16_ok", value_error<std::uint16_t>, "65535", "ok"},
        ValueCase{"u8_range", value_error<std::uint8_t>, "256", "invalid value: integer `256`, expected u8"},
        ValueCase{"i32_range", value_error<std::int32_t>, "3000000000",
                  "invalid value: integer `3000000000`, expected i32"},
        ValueCase{"u64_negative", value_error<std::uint64_t>, "-1",
                  "invalid value: integer `-1`, expected u64"},
        ValueCase{"u64_max_ok", value_error<std::uint64_t>, "18446744073709551615", "ok"},
        ValueCase{"i64_above", value_error<std::int64_t>, "9223372036854775808",
                  "invalid value: integer `9223372036854775808`, expected i64"},
        ValueCase{"text_null", value_error<std::string>, "null", "invalid type: null, expected a string"},
        ValueCase{"text_integer", value_error<std::string>, "1",
                  "invalid type: integer `1`, expected a string"},
        ValueCase{"bool_integer", value_error<bool>, "1", "invalid type: integer `1`, expected a boolean"},
        ValueCase{"map_string", value_error<std::map<std::string, std::string>>, R"("s")",
                  "invalid type: string \"s\", expected a map"},
        ValueCase{"debug_escapes", value_error<bool>, R"("a\n\"\u0001")",
                  "invalid type: string \"a\\n\\\"\\u{1}\", expected a boolean"},
        ValueCase{"optional_null", value_error<std::optional<std::uint16_t>>, "null", "ok"},
        ValueCase{"double_from_integer", value_error<double>, "3", "ok"},
        ValueCase{"double_from_text", value_error<double>, R"("3")",
                  "invalid type: string \"3\", expected f64"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordValue, DecodesObjectAndArrayForms) {
  // One list may mix the two forms, since each element is decoded by itself.
  auto v = json_value_from_str(R"([{"modid":"a","filename":"a.zip"},["b","b.zip"]])");
  ASSERT_TRUE(v.ok());
  auto items = decode_value<std::vector<jt::EnableItem>>(*v);
  ASSERT_TRUE(items.ok()) << items.error();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[1].filename, "b.zip");

  // The Value is built in code instead of read from text; absent fields take the same defaults as
  // on the text path.
  auto prefs = decode_value<jt::Prefs>(Value(Object{{"theme", "t"}}));
  ASSERT_TRUE(prefs.ok());
  EXPECT_FALSE(prefs->onboardingCompleted);
  EXPECT_EQ(prefs->mode, "default");
}

}  // namespace
}  // namespace hfm::json
