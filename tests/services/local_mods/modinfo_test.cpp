/*
 * Covers the path from the text of a modinfo.json to the record shown for a local mod.
 * `parse_modinfo_json` either yields optional fields or rejects the whole text, and
 * `make_local_mod` then fills the gaps from the file name and fixed defaults. The remaining tests
 * fix the record's exact JSON form and the rule for turning icon bytes into a data URI.
 */
#include <gtest/gtest.h>

#include <string>

#include "services/local_mods/local_mods.hpp"

namespace hfm::local_mods {
namespace {

using Deps = std::map<std::string, std::string>;

// The enclosing object counts as a level, so `nested(126)` is 127 levels deep, the most that is
// accepted.
std::string nested(int arrays) {
  return "{\"x\":" + std::string(static_cast<std::size_t>(arrays), '[') +
         std::string(static_cast<std::size_t>(arrays), ']') + "}";
}

TEST(ParseModInfo, AcceptsAndRejects) {
  struct Case {
    const char* what;
    std::string text;
    bool parses;
  };
  const std::string bom = "\xEF\xBB\xBF";
  // Known keys are strict about type and may not repeat, while unknown ones may hold anything; key
  // case matters, so "ModId" with a number is just unknown. The array form assigns fields by
  // position and may stop early, but a ninth element is refused. In the last case an escaped quote
  // follows the brackets, so a depth count must also skip escapes to know where the string ends.
  const Case cases[] = {
      {"empty object", "{}", true},
      {"two byte-order marks", bom + bom + R"({"modid":"a"})", true},
      {"trailing white space", "{} \t\r\n", true},
      {"array form, short", R"(["a","b"])", true},
      {"array form, all eight", R"(["a","b","1","d",["x"],"s","t",{}])", true},
      {"array form, nine", R"(["a","b","1","d",["x"],"s","t",{},1])", false},
      {"duplicate modid", R"({"modid":"a","modid":"b"})", false},
      {"authors as a string", R"({"authors":"me"})", false},
      {"version as a number", R"({"version":1})", false},
      {"dependency as a number", R"({"dependencies":{"a":1}})", false},
      {"unknown keys of any shape", R"({"ModId":5,"extra":[{"a":null}]})", true},
      {"text after the object", "{}x", false},
      {"form feed after the object", "{}\f", false},
      {"trailing comma", R"({"modid":"a",})", false},
      {"comment", "{/* c */}", false},
      {"not JSON", "hello", false},
      {"a string", R"("modid")", false},
      {"not UTF-8", "{\"name\":\"\xFF\"}", false},
      {"byte-order mark inside", "{}" + bom, false},
      {"127 levels", nested(126), true},
      {"128 levels", nested(127), false},
      {"brackets inside strings do not nest", "{\"x\":\"" + std::string(200, '[') + "\\\"\"}", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_modinfo_json(c.text).has_value(), c.parses) << c.what;
  }
}

TEST(ParseModInfo, ReadsFields) {
  // "x" appears twice among the dependencies and the last value wins, whereas a repeated top-level
  // key such as modid is an error.
  auto info = parse_modinfo_json(
      R"({"modid":"m","name":"N","version":null,"authors":["a","b"],"side":"Client","type":"code",)"
      R"("dependencies":{"game":"1.0","x":"1","x":"2"},"ModId":"ignored"})");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->modid, "m");
  EXPECT_EQ(info->name, "N");
  // An explicit null reads the same as a missing key.
  EXPECT_FALSE(info->version);
  EXPECT_FALSE(info->description);
  EXPECT_EQ(info->authors, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(info->side, "Client");
  EXPECT_EQ(info->type, "code");
  EXPECT_EQ(info->dependencies, (Deps{{"game", "1.0"}, {"x", "2"}}));

  // The null still takes up its position, so "2.0" lands in `version`.
  auto by_position = parse_modinfo_json(R"(["id",null,"2.0"])");
  ASSERT_TRUE(by_position);
  EXPECT_EQ(by_position->modid, "id");
  EXPECT_FALSE(by_position->name);
  EXPECT_EQ(by_position->version, "2.0");
  EXPECT_FALSE(by_position->dependencies);
}

TEST(LocalModRecord, DefaultsFillTheGaps) {
  struct Case {
    const char* what;
    const char* filename;
    std::optional<std::string> modinfo;  // nullopt: no usable modinfo.json
    std::string modid, name, version, side;
  };
  // Without a modid, one is derived from the name by lower-casing it and keeping ASCII letters and
  // digits: "Ærø Tools" loses Æ, ø and the blank and gives "rtools". Without a name, the file name
  // serves, minus its lower-case .zip endings, so "x.zip.zip" gives "x" but "Pack.ZIP" keeps its
  // ending and gives "packzip". Missing and null values get defaults, whereas an empty version or
  // side is kept.
  const Case cases[] = {
      {"no metadata", "better-ruins.zip", std::nullopt, "betterruins", "better-ruins", "0.0.0", "Universal"},
      {"unknown capitals", "f.zip", R"({"ModId":"x","name":"Fancy Paths"})", "fancypaths", "Fancy Paths",
       "0.0.0", "Universal"},
      {"empty version stays", "f.zip", R"({"version":""})", "f", "f", "", "Universal"},
      {"null version", "f.zip", R"({"version":null})", "f", "f", "0.0.0", "Universal"},
      {"blank name", "x.zip.zip", R"({"name":"   "})", "x", "x", "0.0.0", "Universal"},
      {"name kept untrimmed", "f.zip", R"({"name":" Mod "})", "mod", " Mod ", "0.0.0", "Universal"},
      {"blank modid derived", "f.zip", "{\"modid\":\"\\u3000\",\"name\":\"Better Ruins 2\"}", "betterruins2",
       "Better Ruins 2", "0.0.0", "Universal"},
      {"non-ASCII name", "f.zip", R"({"name":"Ærø Tools"})", "rtools", "Ærø Tools", "0.0.0", "Universal"},
      {"upper-case extension kept", "Pack.ZIP", std::nullopt, "packzip", "Pack.ZIP", "0.0.0", "Universal"},
      {"given values", "f.zip", R"({"modid":" Id ","version":"1.2","side":""})", " Id ", "f", "1.2", ""},
  };
  for (const auto& c : cases) {
    std::optional<ModInfo> info;
    if (c.modinfo) {
      info = parse_modinfo_json(*c.modinfo);
      // Stops on a parse failure, which would otherwise look like the case of no metadata.
      ASSERT_TRUE(info) << c.what;
    }
    const LocalMod m = make_local_mod(c.filename, true, info, std::nullopt);
    EXPECT_EQ(m.filename, c.filename) << c.what;
    EXPECT_EQ(m.modid, c.modid) << c.what;
    EXPECT_EQ(m.name, c.name) << c.what;
    EXPECT_EQ(m.version, c.version) << c.what;
    EXPECT_EQ(m.side, c.side) << c.what;
  }
}

TEST(LocalModRecord, JsonFormHasEveryKeyInOrder) {
  LocalMod m = make_local_mod("a.zip", false, std::nullopt, std::nullopt);
  // Compares the full text, so the key order counts, and values that are not known must appear as
  // null instead of being left out.
  EXPECT_EQ(
      json::encode_compact(m),
      R"({"filename":"a.zip","modid":"a","name":"a","version":"0.0.0","description":"",)"
      R"("authors":[],"side":"Universal","enabled":false,"iconBase64":null,"dependencies":{},)"
      R"("latestVersion":null,"latestDownloadUrl":null,"latestFilename":null,"updateAvailable":false})");
}

TEST(IconDataUri, OnlyPngBytes) {
  // The explicit length takes exactly the eight signature bytes. The "ab" after them is no valid
  // PNG content, so the signature alone decides.
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "ab";
  EXPECT_EQ(icon_data_uri(png), "data:image/png;base64,iVBORw0KGgphYg==");
  // Seven bytes are one short of the signature and give no icon.
  EXPECT_FALSE(icon_data_uri(png.substr(0, 7)));
  EXPECT_FALSE(icon_data_uri("\xFF\xD8\xFF\xE0 JPEG data"));
}

}  // namespace
}  // namespace hfm::local_mods
