// Reading rules of the mod database records: required keys, duplicates, kinds,
// the array form and the writers' full key sets.
#include "services/moddb/records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "services/moddb/cache.hpp"

namespace {

using namespace hfm::moddb;

// The message without the reader's position suffix.
std::string cause(const std::string& message) { return message.substr(0, message.find(" at line ")); }

template <class T>
std::string error_of(const std::string& text) {
  // cause cuts the position off, so the cases need not know line and column. A message without a
  // position stays whole, because find then returns npos and substr takes everything.
  auto r = hfm::json::decode_json<T>(text);
  return r.ok() ? std::string("<ok>") : cause(r.error());
}

// The array form has no keys, so each value is known by its place, in the order in which the
// writer puts the keys: modid is first, name seventh, modidstrs ninth and tags fifteenth. Adding
// or moving a field shifts these places.
const std::string kSummary16 =
    R"([7,null,null,null,null,null,"N",null,["a"],null,null,null,null,null,["t"],null])";

struct Case {
  const char* name;
  std::string text;
  std::string expected;  // "<ok>" or the start of the error
};

TEST(ModDbRecords, ListResponseReadingRules) {
  // The statuscode must be present and must be text, but its value is not judged here, so "404"
  // reads without error. Numbers are not converted: 1e3 is refused although it is whole, and
  // 9223372036854775808 is one above the greatest i64. One bad summary fails the whole list. In
  // array form, ["200"] may stop before mods, but a summary must have all 16 elements, even though
  // its last one may be null.
  const Case cases[] = {
      {"only statuscode", R"({"statuscode":"200"})", "<ok>"},
      {"statuscode text 404 accepted", R"({"statuscode":"404","mods":[]})", "<ok>"},
      {"only mods", R"({"mods":[]})", "missing field `statuscode`"},
      {"numeric statuscode", R"({"statuscode":200,"mods":[]})", "invalid type: integer `200`"},
      {"modid as text", R"({"statuscode":"1","mods":[{"modid":"123","name":"a"}]})", "invalid type: string"},
      {"modid fraction", R"({"statuscode":"1","mods":[{"modid":12.5,"name":"a"}]})",
       "invalid type: floating"},
      {"modid exponent", R"({"statuscode":"1","mods":[{"modid":1e3,"name":"a"}]})", "invalid type: floating"},
      {"modid above i64", R"({"statuscode":"1","mods":[{"modid":9223372036854775808,"name":"a"}]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"negative modid", R"({"statuscode":"1","mods":[{"modid":-4,"name":"a"}]})", "<ok>"},
      {"tags null", R"({"statuscode":"1","mods":[{"modid":1,"name":"a","tags":null}]})",
       "invalid type: null"},
      {"tags with a number", R"({"statuscode":"1","mods":[{"modid":1,"name":"a","tags":[3]}]})",
       "invalid type: integer `3`, expected a string"},
      {"both required missing", R"({"statuscode":"1","mods":[{}]})", "missing field `modid`"},
      {"duplicate name", R"({"statuscode":"1","mods":[{"modid":1,"name":"a","name":"a"}]})",
       "duplicate field `name`"},
      {"unknown keys skipped",
       R"({"statuscode":"1","mods":[{"modid":1,"text":{"x":[1]},"releases":5,"name":"a"}]})", "<ok>"},
      {"second summary bad", R"({"statuscode":"1","mods":[{"modid":1,"name":"a"},{"modid":"2","name":"b"}]})",
       "invalid type: string"},
      {"array of status only", R"(["200"])", "<ok>"},
      {"empty array", R"([])", "invalid length 0, expected struct ModDbListResponse with 2 elements"},
      {"summary as 16 elements", R"({"statuscode":"1","mods":[)" + kSummary16 + "]}", "<ok>"},
      {"summary as 15 elements",
       R"({"statuscode":"1","mods":[[7,null,null,null,null,null,"N",null,[],null,null,null,null,null,[]]]})",
       "invalid length 15, expected struct ModDbSummary with 16 elements"},
      {"trailing text", R"({"statuscode":"1"} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    std::string got = error_of<ModDbListResponse>(c.text);
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.name << ": " << got;
  }
}

TEST(ModDbRecords, SummaryWrittenWithAllKeysInOrder) {
  // The input gives name before modid and leaves most keys out, while the output has a fixed order
  // and every key: a missing value becomes null and a missing list []. The "Ä" is written as it
  // is, not as an escape.
  auto r =
      moddb_list_response_from_json(R"({"statuscode":"x","mods":[{"name":"Ä","modid":3,"downloads":null}]})");
  ASSERT_TRUE(r.ok()) << r.error();
  std::string out;
  serialize_moddb_summary(out, r.value().mods.at(0));
  EXPECT_EQ(
      out,
      R"({"modid":3,"assetid":null,"downloads":null,"follows":null,"trendingpoints":null,"comments":null,)"
      R"("name":"Ä","summary":null,"modidstrs":[],"author":null,"urlalias":null,"side":null,"type":null,)"
      R"("logo":null,"tags":[],"lastreleased":null})");
  // The array form reads like the object form.
  auto arr = hfm::json::decode_json<ModDbSummary>(kSummary16);
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(arr.value().modid, 7);
  EXPECT_EQ(arr.value().modidstrs, std::vector<std::string>{"a"});
  EXPECT_EQ(arr.value().tags, std::vector<std::string>{"t"});
}

TEST(ModDbRecords, DetailTagAndFilterReadingRules) {
  // A null mod and a missing one both read without error, which is what lets the client report
  // "not found" instead of a parse failure. A bad release fails the whole detail. The array of 17
  // elements ends before follows, the last field, and is refused even though that field may be
  // null.
  const Case detail_cases[] = {
      {"mod null", R"({"statuscode":"200","mod":null})", "<ok>"},
      {"mod missing", R"({"statuscode":"200"})", "<ok>"},
      {"numeric statuscode", R"({"statuscode":200})", "invalid type: integer `200`"},
      {"modid 123.0", R"({"statuscode":"1","mod":{"modid":123.0,"name":"a"}})", "invalid type: floating"},
      {"duplicate name", R"({"statuscode":"1","mod":{"modid":1,"name":"a","name":"b"}})",
       "duplicate field `name`"},
      {"both missing", R"({"statuscode":"1","mod":{}})", "missing field `modid`"},
      {"tags null", R"({"statuscode":"1","mod":{"modid":1,"name":"a","tags":null}})", "invalid type: null"},
      {"bad release", R"({"statuscode":"1","mod":{"modid":1,"name":"a","releases":[{"mainfile":"x"}]}})",
       "missing field `releaseid`"},
      {"17 elements",
       R"({"statuscode":"1","mod":[1,null,"a",null,null,null,null,null,null,null,null,null,null,[],[],null,null]})",
       "invalid length 17, expected struct ModDbDetail with 18 elements"},
  };
  for (const auto& c : detail_cases) {
    std::string got = error_of<ModDbDetailResponse>(c.text);
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.name << ": " << got;
  }
  EXPECT_EQ(error_of<ModDbTagsResponse>(R"(["200"])"), "<ok>");
  EXPECT_EQ(error_of<ModDbTagsResponse>(R"({"statuscode":"1","tags":[{"tagid":1}]})"),
            "missing field `name`");
  // Keys are exact: `gameVersions` is unknown to the response, required by the filters.
  auto gv =
      moddb_game_versions_response_from_json(R"({"statuscode":"1","gameVersions":[{"tagid":1,"name":"x"}]})");
  ASSERT_TRUE(gv.ok());
  // The key with the capital letter is skipped like any other unknown key, so the reader gives an
  // empty list and no error. The filters use the capital form and require it, so the lower-case
  // key leads to a missing field there. The two spellings must not be unified.
  EXPECT_TRUE(gv.value().gameversions.empty());
  EXPECT_EQ(error_of<ModDbFilters>(R"({"tags":[],"gameversions":[]})"), "missing field `gameVersions`");
}

TEST(ModDbRecords, DetailWrittenWithAllKeys) {
  // comments and trendingpoints are not fields of a detail, so they are skipped whatever their
  // kind, here a number and an array. They must not turn up in the output, while the nested
  // release is written with its full key set too.
  auto r = moddb_detail_response_from_json(
      R"({"statuscode":"1","mod":{"modid":-5,"name":"n","comments":3,"trendingpoints":[1],)"
      R"("releases":[{"releaseid":2,"tags":["1.20"]}]}})");
  ASSERT_TRUE(r.ok()) << r.error();
  std::string out;
  serialize_moddb_detail(out, *r.value().mod);
  EXPECT_EQ(
      out,
      R"({"modid":-5,"assetid":null,"name":"n","text":null,"author":null,"urlalias":null,"logofilename":null,)"
      R"("logofile":null,"homepageurl":null,"sourcecodeurl":null,"wikiurl":null,"issuetrackerurl":null,)"
      R"("side":null,"tags":[],"releases":[{"releaseid":2,"mainfile":null,"filename":null,"fileid":null,)"
      R"("downloads":null,"tags":["1.20"],"modidstr":null,"modversion":null,"created":null,"changelog":null}],)"
      R"("lastreleased":null,"downloads":null,"follows":null})");
  std::string filters;
  // An empty list is written as [] and not left out, because the reader refuses filters without
  // the gameVersions key.
  serialize_moddb_filters(filters, ModDbFilters{{ModDbTag{1, "A", std::nullopt}}, {}});
  EXPECT_EQ(filters, R"({"tags":[{"tagid":1,"name":"A","color":null}],"gameVersions":[]})");
}

TEST(ModDbRecords, ReleaseFromParsedArgument) {
  // Takes the parsed value without checking for failure, so each text passed in must be valid
  // JSON. Only the conversion into a release is under test.
  auto value = [](const char* text) { return hfm::json::json_value_from_str(text).value(); };
  // Both forms must give equal releases, with the unknown key "extra" leaving no trace. In the
  // array, tags is the sixth of ten elements.
  auto object = moddb_release_from_value(value(R"({"releaseid":4,"mainfile":"u","tags":["a"],"extra":{}})"));
  auto array = moddb_release_from_value(value(R"([4,"u",null,null,null,["a"],null,null,null,null])"));
  ASSERT_TRUE(object.ok()) << object.error();
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_EQ(object.value(), array.value());

  // The lengths in the messages are not all counts of elements: nine elements end before changelog
  // and report 9, but five end before tags and report 6. An eleventh element is refused after the
  // ten fields are filled. A wrong kind is reported when its key is read, ahead of a missing
  // releaseid, which can only be known at the end of the object.
  const Case cases[] = {
      {"nine elements", R"([4,"u",null,null,null,["a"],null,null,null])",
       "invalid length 9, expected struct ModDbRelease with 10 elements"},
      {"five elements", R"([4,"u",null,null,null])",
       "invalid length 6, expected struct ModDbRelease with 10 elements"},
      {"eleven elements", R"([4,"u",null,null,null,["a"],null,null,null,null,1])",
       "invalid length 11, expected fewer elements in array"},
      {"no releaseid", R"({"mainfile":"u"})", "missing field `releaseid`"},
      {"bad value before missing id", R"({"filename":3})", "invalid type: integer `3`, expected a string"},
      {"a text", R"("x")", "invalid type: string \"x\", expected struct ModDbRelease"},
  };
  for (const auto& c : cases) {
    auto r = moddb_release_from_value(value(c.text.c_str()));
    ASSERT_FALSE(r.ok()) << c.name;
    // Compared whole, unlike the other tables: these errors come from an already parsed value and
    // carry no line and column to cut off.
    EXPECT_EQ(r.error(), c.expected) << c.name;
  }
}

}  // namespace
