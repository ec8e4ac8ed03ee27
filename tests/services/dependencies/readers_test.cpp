// Zip structures and modinfo.json readers over bytes built by the tests.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "foundation/codec/deflate.hpp"
#include "services/dependencies/dependencies.hpp"

namespace {

using namespace hfm::dependencies;
using fixtures::FileSpec;
using fixtures::zip_of;
namespace zip = hfm::zip;

// Tests the zip and modinfo.json readers on byte strings, without any transport. The range path is
// covered in its own steps: find the end record, choose the modinfo.json entry from the central
// directory, then decode that entry from its local header on. The whole-archive reader is tested
// separately, since it accepts bzip2 while the single-entry reader does not. Archives come from
// the zip writer, and faults are made by cutting or patching their bytes. Invalid JSON gives an
// empty record, whereas structural faults and oversize data give errors.
constexpr const char* kInfo = R"({"modid": "alpha", "version": "1.0.0", "dependencies": {"beta": ">=2"}})";
// Unix file modes sit in the upper 16 bits of the external attributes; octal 0120000 is the type
// of a symbolic link.
constexpr std::uint32_t kSymlinkAttrs = 0120777u << 16;
// Marks a directory twice: by the Unix type 040000 in the upper half and by the DOS directory bit
// 0x10 in the lower.
constexpr std::uint32_t kDirectoryAttrs = (040755u << 16) | 0x10;

// The central directory of an archive made by the zip writer.
std::string directory_of(const std::string& archive) {
  // The end record must be present, as the optional is read unchecked. The result holds only
  // directory bytes, so the offsets inside it still count from the start of the archive.
  auto eocd = find_zip_eocd(archive);
  return archive.substr(eocd->cd_offset, eocd->cd_size);
}

// Only the offset and method are compared through this text. A wrong size would not show here; the
// ZIP64 test checks sizes.
std::string describe(const std::optional<ModinfoEntry>& e) {
  if (!e) return "none";
  return "offset " + std::to_string(e->local_header_offset) + " method " + std::to_string(e->method);
}

TEST(FindZipEocd, ExactCommentOnly) {
  const std::string archive = zip_of({{"a.txt", "hello"}});
  const auto eocd = find_zip_eocd(archive);
  ASSERT_TRUE(eocd);
  // An end record without a comment is 22 bytes long. Its declared comment must reach exactly to
  // the end of the data, so one byte more or less makes the search fail.
  EXPECT_EQ(eocd->position, archive.size() - 22);
  EXPECT_FALSE(find_zip_eocd(archive + "x")) << "a byte after the end record";
  EXPECT_FALSE(find_zip_eocd(archive.substr(0, archive.size() - 1))) << "a truncated end record";
  // One byte less than the smallest end record.
  EXPECT_FALSE(find_zip_eocd(std::string(21, '\0')));
}

TEST(FindModinfoEntry, ChoosesRootThenFirstNested) {
  const std::string x = "{}";
  struct Case {
    const char* what;
    std::vector<FileSpec> files;
    int expect_index;  // index into files, -1 none
  };
  // A root entry wins wherever it stands; otherwise the first nested one is taken. Names are
  // compared without case, and a backslash separates folders like a slash. Directories and links
  // are passed over even when the name fits.
  const Case cases[] = {
      {"root wins over an earlier nested one", {{"Sub/ModInfo.JSON", x}, {"modinfo.json", x}}, 1},
      {"first nested when no root", {{"a/modinfo.json", x}, {"b/modinfo.json", x}}, 0},
      {"backslash counts as a folder", {{"x.txt", x}, {"Foo\\modinfo.json", x}}, 1},
      {"upper-case root", {{"MODINFO.JSON", x}}, 0},
      {"directory entry", {{"modinfo.json/", "", zip::kMethodStored, kDirectoryAttrs}}, -1},
      {"symbolic link", {{"modinfo.json", "target", zip::kMethodStored, kSymlinkAttrs, 0x0314}}, -1},
      {"suffix without a slash", {{"xmodinfo.json", x}}, -1},
      {"no entries", {}, -1},
  };
  for (const Case& c : cases) {
    const std::string archive = zip_of(c.files);
    std::optional<ModinfoEntry> want;
    if (c.expect_index >= 0) {
      auto opened = zip::Archive::open_memory(archive);
      // The writer keeps the order of `files`, so an index into that list is also the entry's
      // index in the archive.
      const zip::Entry& e = opened.value().entry(static_cast<std::size_t>(c.expect_index));
      want = ModinfoEntry{e.compressed_size, e.uncompressed_size, e.local_header_offset, e.method};
    }
    EXPECT_EQ(describe(find_modinfo_entry(directory_of(archive))), describe(want)) << c.what;
  }
}

TEST(FindModinfoEntry, Zip64ExtraSuppliesSaturatedValues) {
  std::string archive = zip_of({{"modinfo.json", "{}", zip::kMethodStored}});
  std::string dir = directory_of(archive);
  // Saturate both sizes and add a 16-byte ZIP64 record; the 32-bit offset stays.
  fixtures::patch32(dir, 20, 0xFFFFFFFF);
  // In the central header the compressed size is at byte 20 and the uncompressed size at 24. The
  // value 0xFFFFFFFF in either says that the real one is in the ZIP64 extra field.
  fixtures::patch32(dir, 24, 0xFFFFFFFF);
  std::string extra(20, '\0');
  // The extra field is a 2-byte id, 1 for ZIP64, a 2-byte data length, 16, and then two 8-byte
  // values. The uncompressed size comes first, the reverse of the header's order.
  extra[0] = 1;
  extra[2] = 16;
  fixtures::patch64(extra, 4, 7000);   // uncompressed
  fixtures::patch64(extra, 12, 5000);  // compressed
  const std::size_t name_len = 12;
  // The name follows the 46 fixed bytes and the extra field follows the name, so it goes in at
  // byte 58.
  dir.insert(46 + name_len, extra);
  // Byte 30 is the low byte of the extra field's length. 20 fits into it, so the high byte can
  // stay as it is.
  dir[30] = static_cast<char>(extra.size());
  const auto e = find_modinfo_entry(dir);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->uncompressed_size, 7000u);
  EXPECT_EQ(e->compressed_size, 5000u);
  // The 32-bit offset was not saturated, so it must be used as it stands and not looked for in the
  // extra field.
  EXPECT_EQ(e->local_header_offset, 0u);
}

// The bytes from the local header on, as the range path hands them over.
std::string local_entry(const std::string& data, std::uint16_t method) {
  // The entry is the archive's first, so byte 0 is its local header. The directory that follows is
  // surplus, and the reader must stop after the compressed size.
  return zip_of({{"modinfo.json", data, method}});
}

TEST(ReadModinfoEntry, MethodsAndFaults) {
  // 262145 is one byte above the 256 KiB limit.
  const std::string stored_big(262145, ' ');
  const std::string deflated_big = std::string(262145, ' ');
  struct Case {
    const char* what;
    std::string bytes;
    std::uint16_t method;
    std::uint64_t compressed;  // 0: the entry's own
    std::string expect;        // "modid=..." or the message
  };
  const std::string good = local_entry(kInfo, zip::kMethodDeflate);
  const std::string stored = local_entry(kInfo, zip::kMethodStored);
  auto compressed_of = [](const std::string& archive) {
    return zip::Archive::open_memory(archive).value().entry(0).compressed_size;
  };
  // A stored entry is refused by its size, but a deflated one can only be caught while inflating,
  // hence two messages. Header and name take 42 bytes before the payload, so a compressed size
  // equal to the whole slice runs past its end. UINT64_MAX - 10 plus 42 would wrap to 31 and seem
  // to fit, so the sum itself is checked.
  const Case cases[] = {
      {"deflate", good, 8, compressed_of(good), "modid=alpha"},
      {"stored", stored, 0, compressed_of(stored), "modid=alpha"},
      {"stored above 256 KiB", local_entry(stored_big, 0), 0, 262145, "modinfo.json exceeds size limit"},
      {"inflates above 256 KiB", local_entry(deflated_big, 8), 8, compressed_of(local_entry(deflated_big, 8)),
       "modinfo.json exceeds maximum allowed size (262144 bytes)"},
      {"bzip2 is not decoded here", local_entry(kInfo, 12), 12, 10,
       "Unsupported ZIP compression method 12 for modinfo.json"},
      {"short header", good.substr(0, 29), 8, 1, "Invalid ZIP local file header"},
      {"wrong signature", "PK\x01\x02" + good.substr(4), 8, 1, "Invalid ZIP local file header"},
      {"payload past the bytes", good, 8, good.size(), "Incomplete compressed modinfo.json slice"},
      {"payload size overflows", good, 8, UINT64_MAX - 10, "LFH payload overflow"},
      {"not JSON", local_entry("{nope", 0), 0, 5, "modid=<none>"},
  };
  for (const Case& c : cases) {
    // The uncompressed size is not passed in, so the limit on inflated data has to be kept by the
    // reader itself.
    auto got = read_modinfo_entry(c.bytes, c.method, c.compressed);
    const std::string text = got.ok() ? "modid=" + got.value().modid.value_or("<none>") : got.error();
    EXPECT_EQ(text, c.expect) << c.what;
  }
}

TEST(ReadModinfoFromZip, WholeArchives) {
  struct Case {
    const char* what;
    std::vector<FileSpec> files;
    std::string expect;  // "modid|version|deps" or the message
  };
  // A root file with broken JSON still decides the result; the valid nested one is not used in its
  // place. Repeated byte-order marks are all removed. A blank id counts as absent, while the
  // version " 2 " keeps its spaces.
  const Case cases[] = {
      {"bzip2 entry", {{"modinfo.json", kInfo, zip::kMethodBzip2}}, "alpha|1.0.0|beta=>=2"},
      {"byte-order marks",
       {{"modinfo.json", "\xEF\xBB\xBF\xEF\xBB\xBF" + std::string(kInfo)}},
       "alpha|1.0.0|beta=>=2"},
      {"keys match in lower case only",
       {{"modinfo.json", R"({"ModID": "a", "Dependencies": {"b": "1"}})"}},
       "-|-|"},
      {"invalid JSON is the empty record", {{"modinfo.json", "{"}}, "-|-|"},
      {"blank id is absent, padded id kept",
       {{"modinfo.json", R"({"modid": "   ", "version": " 2 "})"}},
       "-| 2 |"},
      {"nested after a broken root", {{"modinfo.json", "{"}, {"x/modinfo.json", kInfo}}, "-|-|"},
      {"nested only", {{"readme.txt", "hi"}, {"Mod/ModInfo.json", kInfo}}, "alpha|1.0.0|beta=>=2"},
      {"no modinfo.json", {{"readme.txt", "hi"}}, "-|-|"},
      {"symbolic link is passed over",
       {{"modinfo.json", "x", zip::kMethodStored, kSymlinkAttrs, 0x0314}},
       "-|-|"},
      {"oversize entry",
       {{"modinfo.json", std::string(262145, ' ')}},
       "modinfo.json exceeds maximum allowed size (262144 bytes)"},
  };
  for (const Case& c : cases) {
    auto got = read_modinfo_from_zip(zip_of(c.files));
    std::string text;
    if (got.ok()) {
      // A dash stands for an absent field, so "-|-|" is the empty record and cannot be mistaken
      // for an error.
      text = got.value().modid.value_or("-") + "|" + got.value().version.value_or("-") + "|";
      for (const auto& [k, v] : got.value().dependencies) text += k + "=" + v;
    } else {
      text = got.error();
    }
    EXPECT_EQ(text, c.expect) << c.what;
  }
  // Only the beginning is compared, as the rest is the detail of why opening failed.
  EXPECT_TRUE(read_modinfo_from_zip("not a zip").error().starts_with("Failed to open mod zip archive: "));
}

TEST(SplitDependencies, GameSideAndTrimmedKeys) {
  const auto split =
      split_dependencies({{" GAME ", ">=1.18"}, {"Survival", "*"}, {"  ", "x"}, {"beta", " 2 "}});
  // Keys are trimmed but keep their case, and they are matched against the built-in ids without
  // case. A blank key is dropped together with its value.
  EXPECT_EQ(split.game_requirements, (DependencyMap{{"GAME", ">=1.18"}, {"Survival", "*"}}));
  // Values are not trimmed: " 2 " comes through unchanged.
  EXPECT_EQ(split.mod_dependencies, (DependencyMap{{"beta", " 2 "}}));
  for (const char* id : {" Game ", "ESSENTIALS", "creative"}) EXPECT_TRUE(is_builtin_mod_id(id)) << id;
  // The whole id must match, so a longer id that merely starts with "game" or "survival" remains
  // an ordinary mod.
  for (const char* id : {"gamex", "survivalmod", ""}) EXPECT_FALSE(is_builtin_mod_id(id)) << id;
}

}  // namespace
