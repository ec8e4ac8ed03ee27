/*
 * Covers the text forms of a manifest: JSON, its hash and the share code, with the limits checked
 * on the way. The tests rest on the layers of a share code, which is compact JSON, deflated, then
 * base64 behind a prefix. Decoding undoes these one by one, so each faulty code is built to pass
 * the earlier layers and fail at a chosen one.
 */
#include <gtest/gtest.h>

#include "foundation/codec/base64.hpp"
#include "foundation/codec/deflate.hpp"
#include "services/modpack/fixture.hpp"

namespace hfm::modpack::testing {
namespace {

// Holds just the required fields; the cases below take one away or change one.
constexpr std::string_view kMinimal =
    R"({"formatVersion":1,"name":"P","createdAt":"unix:1","mods":[{"modid":"a","name":"A","pinned":false}]})";

std::string with(std::string_view from, std::string_view to) {
  std::string s(kMinimal);
  // Replaces the first match only. The text in from must occur in kMinimal, otherwise find gives
  // npos and replace throws.
  s.replace(s.find(from), from.size(), to);
  return s;
}

TEST(ManifestJson, ReadsOnlyWellFormedManifests) {
  struct Case {
    std::string text;
    bool reads;
  };
  // Besides missing fields: 4294967296 is 2^32, one more than the 32-bit version can hold. A
  // repeated key is refused while unknown keys are ignored, in the manifest and in a row alike.
  // White space may follow the closing brace, but other text may not, nor may a byte order mark
  // stand in front.
  const std::vector<Case> cases = {
      {std::string(kMinimal), true},
      {with(R"("name":"P",)", ""), false},
      {with(R"("formatVersion":1,)", ""), false},
      {with(R"(,"createdAt":"unix:1")", ""), false},
      {with(R"(,"mods":[{"modid":"a","name":"A","pinned":false}])", ""), false},
      {with(R"(,"pinned":false)", ""), false},
      {with(R"("formatVersion":1)", R"("formatVersion":-1)"), false},
      {with(R"("formatVersion":1)", R"("formatVersion":1.5)"), false},
      {with(R"("formatVersion":1)", R"("formatVersion":4294967296)"), false},
      {with(R"("name":"P")", R"("name":null)"), false},
      {with(R"("name":"P")", R"("name":5)"), false},
      {with(R"("name":"P")", R"("name":"P","name":"Q")"), false},
      {with(R"("name":"P")", R"("name":"P","extra":{"x":[1]})"), true},
      {with(R"("pinned":false)", R"("pinned":false,"version":null,"side":null,"x":1)"), true},
      {std::string(kMinimal) + " \n", true},
      {std::string(kMinimal) + "x", false},
      {"\xEF\xBB\xBF" + std::string(kMinimal), false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_manifest_json(c.text);
    EXPECT_EQ(parsed.ok(), c.reads) << c.text;
  }
  auto parsed = parse_manifest_json(kMinimal);
  ASSERT_TRUE(parsed.ok());
  // Optional fields left out of the text read as an empty list or as no value.
  EXPECT_TRUE(parsed->included_configs.empty());
  EXPECT_FALSE(parsed->mods[0].version);
  EXPECT_FALSE(parsed->author);
  EXPECT_NE(parse_manifest_json(std::string(kMinimal) + "x").error().find("trailing characters"),
            std::string::npos);
}

TEST(ManifestJson, WritesAbsentFieldsAsNullAndRoundTrips) {
  const ModpackManifest m = sample_manifest();
  const std::string compact = manifest_compact_json(m);
  // Pins the exact text, key order included. Absent values are written as null and not dropped, so
  // the same fields appear in each manifest.
  EXPECT_EQ(compact,
            R"({"formatVersion":1,"name":"Sample Pack","author":null,"description":null,"gameVersion":null,)"
            R"("createdAt":"unix:1700000000","mods":[{"modid":"alpha","name":"alpha","version":"1.0.0",)"
            R"("pinned":false,"side":null}],"includedConfigs":[]})");
  auto back = parse_manifest_json(compact);
  ASSERT_TRUE(back.ok());
  // Comparing the text written again also catches a field that is read but not written back.
  EXPECT_EQ(manifest_compact_json(back.value()), compact);
  auto from_pretty = parse_manifest_json(manifest_pretty_json(m));
  ASSERT_TRUE(from_pretty.ok());
  EXPECT_EQ(from_pretty.value(), m);
  EXPECT_NE(manifest_pretty_json(m).find("\n  \"name\": \"Sample Pack\""), std::string::npos);
}

TEST(ManifestValidation, ChecksVersionThenNameThenCount) {
  // Takes the three checked properties, so that one manifest can break several rules at once.
  auto manifest = [](std::uint32_t version, std::string name, std::size_t mods) {
    ModpackManifest m = sample_manifest({});
    m.format_version = version;
    m.name = std::move(name);
    m.mods.assign(mods, row("x"));
    return m;
  };
  struct Case {
    ModpackManifest m;
    std::string message;  // empty: valid
  };
  // The first case breaks all three rules and must report the version; the third has a good
  // version and must report the name before the count. 500 mods are allowed and 501 are not. Blank
  // is judged by Unicode white space, not only by ASCII.
  const std::vector<Case> cases = {
      {manifest(2, " ", 501), "Unsupported modpack format version: 2"},
      {manifest(0, "P", 0), "Unsupported modpack format version: 0"},
      {manifest(1, " \t ", 501), "Modpack manifest is missing a name"},
      {manifest(1, "\xE3\x80\x80", 0), "Modpack manifest is missing a name"},  // ideographic space
      {manifest(1, "P", 501), "Modpack exceeds maximum allowed mod count (500)"},
      {manifest(1, "My  Pack", 500), ""},
  };
  for (const auto& c : cases) {
    Status st = validate_modpack_manifest(c.m);
    EXPECT_EQ(st.ok() ? std::string() : st.error(), c.message) << c.m.name;
  }
}

TEST(ManifestHash, CoversTheExtraBytes) {
  const ModpackManifest m = sample_manifest();
  const std::string plain = manifest_hash(m).value();
  // 64 lower-case hex digits, which is 32 bytes.
  EXPECT_EQ(plain.size(), 64u);
  EXPECT_EQ(plain.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Empty extra bytes must hash like none at all, so a manifest without configs has one hash
  // whichever way it is asked for.
  EXPECT_EQ(manifest_hash(m, std::string_view()).value(), plain);
  EXPECT_NE(manifest_hash(m, std::string_view("x")).value(), plain);
  ModpackManifest other = m;
  // A single flag in a single row is enough to change the hash.
  other.mods[0].pinned = true;
  EXPECT_NE(manifest_hash(other).value(), plain);
}

TEST(ShareCode, RoundTripsDeterministically) {
  ModpackManifest m = sample_manifest({row("a", "1.0.0", true), row("b")});
  m.author = "Ünïcode \"quoted\"";
  m.game_version = "1.21.0";
  const std::string code = encode_share_code(m).value();
  EXPECT_TRUE(code.starts_with("hfm1:"));
  // These three are what standard base64 has and the URL-safe form without padding lacks.
  EXPECT_EQ(code.find_first_of("+/="), std::string::npos);
  EXPECT_EQ(encode_share_code(m).value(), code);
  // White space picked up when a code is copied, before or after it, must not matter.
  for (const std::string& text : {code, "  " + code + "\r\n", "\t" + code}) {
    auto back = decode_share_code(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back.value(), m);
  }
}

// A code whose payload is `json` compressed and encoded as a correct code would be.
std::string code_of(std::string_view json) {
  // The text need not be a valid manifest, which lets a test get past the encoding and fail on
  // size or content.
  return "hfm1:" + codec::base64_encode(codec::deflate_raw(json).value(), codec::kBase64UrlSafeNoPad);
}

TEST(ShareCode, DecoderNamesEachFault) {
  const std::string good = encode_share_code(sample_manifest()).value();
  // Drops the five characters of "hfm1:".
  const std::string payload = good.substr(5);
  const std::string padded = codec::base64_encode(
      codec::deflate_raw(manifest_compact_json(sample_manifest())).value(), codec::kBase64UrlSafe);
  // Padding appears only when the byte count is not a multiple of 3. Without it this text would
  // equal the good payload and the padding case would decode.
  ASSERT_EQ(padded.back(), '=') << "the sample must need padding";

  ModpackManifest many = sample_manifest({});
  many.mods.assign(501, row("m"));
  const std::string many_code = code_of(manifest_compact_json(many));

  struct Case {
    std::string code;
    std::string message;
  };
  // Offsets count from the start of the payload, and symbols are given as byte values: 32 is a
  // space, 43 a plus, 47 a slash. Five characters leave one over after a group of four, and its 6
  // bits cannot make a byte. In "AB" the 12 bits hold one byte and four spare bits; B stands for
  // 000001, so the spare bits are 0001 and not zero.
  const std::vector<Case> cases = {
      {"HFM1:" + payload, "Invalid share code: expected 'hfm1:' prefix"},
      {"hfm1", "Invalid share code: expected 'hfm1:' prefix"},
      {"hfm1:" + payload.substr(0, 4) + " " + payload.substr(4),
       "Invalid share code encoding: Invalid symbol 32, offset 4."},
      {"hfm1:" + payload.substr(0, 3) + "+" + payload.substr(4),
       "Invalid share code encoding: Invalid symbol 43, offset 3."},
      {"hfm1:" + payload.substr(0, 3) + "/" + payload.substr(4),
       "Invalid share code encoding: Invalid symbol 47, offset 3."},
      {"hfm1:" + padded, "Invalid share code encoding: Invalid padding"},
      {"hfm1:AAAAA", "Invalid share code encoding: Invalid input length: 5"},
      {"hfm1:AB", "Invalid share code encoding: Invalid last symbol 66, offset 1."},
      {"hfm1:" + std::string(kMaxShareCodeBytes - 4, 'A'), "Share code exceeds maximum allowed length"},
      {code_of(std::string(kMaxManifestBytes + 1, ' ')),
       "Share code manifest exceeds maximum allowed size (2097152 bytes)"},
      {"hfm1:" + payload.substr(0, payload.size() / 2 / 4 * 4),
       "Failed to read Share code manifest: unexpected end of deflate stream"},
      {code_of("{\"formatVersion\":1}"),
       "Failed to parse modpack manifest: missing field `name` at line 1 column 19"},
      {code_of(with(R"("formatVersion":1)", R"("formatVersion":2)")),
       "Unsupported modpack format version: 2"},
      {many_code, "Modpack exceeds maximum allowed mod count (500)"},
  };
  // Three more cases need care. The spaces shrink to a short code, so only the inflated size can
  // refuse them. Half the payload is cut to a multiple of 4 characters, which keeps the base64
  // valid and leaves the fault to the deflate stream. The manifest with only a version is 19
  // characters long, so the missing name is noticed at its closing brace, column 19.
  for (const auto& c : cases) {
    auto decoded = decode_share_code(c.code);
    ASSERT_FALSE(decoded.ok()) << c.code.substr(0, 40);
    // The codes built from the length limit are huge, so a failure prints only their first 40
    // characters.
    EXPECT_EQ(decoded.error(), c.message) << c.code.substr(0, 40);
  }
  // Exactly the length limit is still read (and fails later, on its content).
  auto at_limit = decode_share_code("hfm1:" + std::string(kMaxShareCodeBytes - 5, 'A'));
  ASSERT_FALSE(at_limit.ok());
  // Only the length message is ruled out; which later check refuses this payload is left open. The
  // prefix takes 5 of the allowed bytes, so one more letter would be too many.
  EXPECT_NE(at_limit.error(), "Share code exceeds maximum allowed length");
}

}  // namespace
}  // namespace hfm::modpack::testing
