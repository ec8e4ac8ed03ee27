/*
 * Checks how the profile list is loaded, saved and kept in step with mod changes, using real files
 * in the fixture's folders. Single tests cover a missing file, one that cannot be read, and
 * saving. Two parameterised suites extend the fixture and run a table each: one gives file texts
 * to the loader, the other gives single mod changes to sync_active_profile_mod. Many checks
 * compare the text of the file as well as the loaded values, because whether the file was written
 * again is part of what is tested.
 */
#include <gtest/gtest.h>

#include "services/profiles/profile_fixture.hpp"

namespace hfm::profiles {
namespace {

namespace fs = std::filesystem;
using testing::profile;
using testing::read_file;
using testing::write_file;
using Store = testing::ProfilesTest;

// Compared byte for byte, so indentation, key order, the nulls of unset settings and the missing
// newline at the end all count. A new setting has to be added here for both profiles.
constexpr const char* kBuiltinsWithoutMods = R"([
  {
    "id": "default",
    "name": "Default",
    "isBuiltin": true,
    "enabledModids": [],
    "createdAt": "Built-in",
    "settings": {
      "gameVersion": null,
      "exePathOverride": null,
      "maxRamMb": null,
      "launchArgsOverride": null,
      "notes": null,
      "pinnedModVersions": {},
      "sourceUrl": null
    }
  },
  {
    "id": "vanilla",
    "name": "Vanilla",
    "isBuiltin": true,
    "enabledModids": [],
    "createdAt": "Built-in",
    "settings": {
      "gameVersion": null,
      "exePathOverride": null,
      "maxRamMb": null,
      "launchArgsOverride": null,
      "notes": null,
      "pinnedModVersions": {},
      "sourceUrl": null
    }
  }
])";

// Without a data folder there are no mods to look up, so even "default" starts with an empty list.
TEST_F(Store, MissingFileMakesTheBuiltinsAndSavesThem) {
  auto list = load_profiles(config_, std::nullopt);
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(read_file(profiles_file()), kBuiltinsWithoutMods);
  ASSERT_EQ(list.value().size(), 2u);
  EXPECT_EQ(list.value()[0].id, "default");
  EXPECT_EQ(list.value()[1].id, "vanilla");
}

// The expected order differs from the order of adding, which has Beta first, and from the byte
// order of the ids, where 'B' sorts before 'a'. "gamma" lies in the disabled folder and is left
// out.
TEST_F(Store, DefaultTakesTheEnabledModsInListingOrder) {
  add_mod("b.zip", "Beta", true);
  add_mod("c.zip", "gamma", false);
  add_mod("a.zip", "alpha", true);
  auto list = load_profiles(config_, data_);
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(list.value()[0].enabled_modids, (std::vector<std::string>{"alpha", "Beta"}));
  EXPECT_TRUE(list.value()[1].enabled_modids.empty());
  // Made once: a later load with other mods keeps the stored list.
  add_mod("d.zip", "delta", true);
  EXPECT_EQ(load_profiles(config_, data_).value(), list.value());
}

TEST_F(Store, ExistingFileThatCannotBeReadIsNeverReplaced) {
  // A link to itself cannot even be inspected; a folder cannot be read.
  fs::create_symlink("profiles.json", profiles_file());
  auto looped = load_profiles(config_, std::nullopt);
  ASSERT_FALSE(looped.ok());
  // rfind with position 0 matches at the start only. The rest of the message is left open.
  EXPECT_EQ(looped.error().rfind("Failed to read profiles.json: ", 0), 0u) << looped.error();
  // Had the loader taken the failure for a missing file, it would have saved the built-ins in
  // place of the link.
  EXPECT_TRUE(fs::is_symlink(profiles_file()));

  // Removes the link itself; fs::remove does not follow it.
  fs::remove(profiles_file());
  fs::create_directory(profiles_file());
  auto folder = load_profiles(config_, std::nullopt);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().rfind("Failed to read profiles.json: ", 0), 0u) << folder.error();
  EXPECT_TRUE(fs::is_directory(profiles_file()));
}

// One text for the loader; error_part is not looked at when loads is true.
struct FileCase {
  const char* label;
  std::string text;
  bool loads;
  const char* error_part;  // for a text that fails
};

// The fixture gives the folders, WithParamInterface the table row.
class StoredText : public Store, public ::testing::WithParamInterface<FileCase> {};

TEST_P(StoredText, LoadsOrFailsToParse) {
  const FileCase& c = GetParam();
  write_file(profiles_file(), c.text);
  auto list = load_profiles(config_, data_);
  if (c.loads) {
    ASSERT_TRUE(list.ok()) << list.error();
  } else {
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().rfind("Failed to parse profiles.json: ", 0), 0u) << list.error();
    EXPECT_NE(list.error().find(c.error_part), std::string::npos) << list.error();
  }
  // Holds for texts that load as well: "[]" and the array form stay as they are, though a save
  // would lay them out differently.
  EXPECT_EQ(read_file(profiles_file()), c.text) << "loading never writes";
}

// The argument lands right behind the createdAt value, so it must be empty or begin with a comma:
// `,"extra":1` makes the object end in `"createdAt":"Custom","extra":1}`.
std::string one(const std::string& settings_member) {
  return R"([{"id":"p","name":"P","isBuiltin":false,"enabledModids":[],"createdAt":"Custom")" +
         settings_member + "}]";
}

// maxRamMb takes whole numbers from 0 to 2^32 - 1, so 4294967295 loads and 4294967296 does not.
// Settings may be left out but not be null, and the array form gives the fields by position, here
// without settings.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredText,
    ::testing::Values(
        FileCase{"empty_list", "[]", true, ""}, FileCase{"no_settings", one(""), true, ""},
        FileCase{"max_ram_max", one(R"(,"settings":{"maxRamMb":4294967295})"), true, ""},
        FileCase{"max_ram_zero", one(R"(,"settings":{"maxRamMb":0})"), true, ""},
        FileCase{"array_form", R"([["p","P",false,[],"Custom"]])", true, ""},
        FileCase{"max_ram_too_big", one(R"(,"settings":{"maxRamMb":4294967296})"), false, "line 1"},
        FileCase{"max_ram_negative", one(R"(,"settings":{"maxRamMb":-1})"), false, "line 1"},
        FileCase{"max_ram_fraction", one(R"(,"settings":{"maxRamMb":2.5})"), false, "line 1"},
        FileCase{"pins_null", one(R"(,"settings":{"pinnedModVersions":null})"), false, "line 1"},
        FileCase{"settings_null", one(R"(,"settings":null)"), false, "line 1"},
        FileCase{"no_created_at", R"([{"id":"p","name":"P","isBuiltin":false,"enabledModids":[]}])", false,
                 "missing field `createdAt`"},
        FileCase{"duplicate_key", one(R"(,"name":"Q")"), false, "duplicate field `name`"},
        FileCase{"byte_order_mark", "\xEF\xBB\xBF[]", false, "line 1 column 1"},
        FileCase{"trailing_text", "[] x", false, "line 1"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Store, SaveDropsUnknownKeysAndWritesEverySetting) {
  // A profile without settings and with a key the records do not know.
  write_file(profiles_file(), one(R"(,"extra":1)"));
  auto list = load_profiles(config_, std::nullopt);
  ASSERT_TRUE(list.ok()) << list.error();
  // Settings missing from the file equal default ones.
  EXPECT_EQ(list.value()[0].settings, ProfileSettings{});
  ASSERT_TRUE(save_profiles(config_, list.value()).ok());
  const std::string text = read_file(profiles_file());
  EXPECT_EQ(text.find("extra"), std::string::npos);
  // The input had no settings at all, yet the saved text spells them out, with an empty map as {}.
  EXPECT_NE(text.find("\"pinnedModVersions\": {}"), std::string::npos) << text;
  EXPECT_NE(text.back(), '\n');
}

struct SyncCase {
  const char* label;
  std::optional<std::string> active;
  const char* modid;
  bool enable;
  std::vector<std::string> want;  // the profile "p" afterwards; empty with rewritten false
  bool rewritten;
};

// Runs each row of SyncCase on the fixture's folders.
class Sync : public Store, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(Sync, RecordsOneChangeInTheActiveProfile) {
  const SyncCase& c = GetParam();
  auto vanilla = profile("vanilla", {"moda"}, true);
  // Holds one id twice in different case. Enabling "ModA" drops both and appends the caller's
  // spelling: {moda, x, MODA} becomes {x, ModA}.
  auto p = profile("p", {"moda", "x", "MODA"});
  store({vanilla, p});
  // An unknown key shows whether the file was written again.
  std::string text = read_file(profiles_file());
  // The last '}' closes the profile "p", so the marker becomes a member of it. Loading ignores the
  // key and saving drops it, so it survives only if nothing was saved.
  text.insert(text.rfind('}'), ",\"marker\":1");
  write_file(profiles_file(), text);

  ASSERT_TRUE(sync_active_profile_mod(config_, data_, c.active, c.modid, c.enable).ok());
  const std::string after = read_file(profiles_file());
  EXPECT_EQ(after.find("marker") == std::string::npos, c.rewritten);
  auto list = stored();
  // Must hold in every row, also when "vanilla" is the active profile.
  EXPECT_EQ(stored_profile(list, "vanilla")->enabled_modids, std::vector<std::string>{"moda"});
  // Without a rewrite the surviving marker already shows that the list was left alone.
  if (c.rewritten) {
    EXPECT_EQ(stored_profile(list, "p")->enabled_modids, c.want);
  }
}

// Mod ids match whatever their case, profile ids only exactly: "P" does not find "p". An active
// profile that is absent or unknown is no error; the call succeeds and writes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sync,
    ::testing::Values(SyncCase{"enable_moves_to_end_in_callers_case", "p", "ModA", true, {"x", "ModA"}, true},
                      SyncCase{"disable_removes_every_case", "p", "ModA", false, {"x"}, true},
                      SyncCase{"enable_new", "p", "y", true, {"moda", "x", "MODA", "y"}, true},
                      SyncCase{"vanilla_never_records", "vanilla", "y", true, {}, false},
                      SyncCase{"no_active_profile", std::nullopt, "y", true, {}, false},
                      SyncCase{"active_profile_missing", "gone", "y", true, {}, false},
                      SyncCase{"ids_compared_exactly", "P", "y", true, {}, false}),
    [](const auto& info) { return std::string(info.param.label); });

// The list has to be loaded before it can be changed, so a broken file surfaces here with the same
// message as from load_profiles.
TEST_F(Store, SyncFailsWithTheLoadersMessage) {
  write_file(profiles_file(), "{");
  auto s = sync_active_profile_mod(config_, data_, std::string("p"), "m", true);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("Failed to parse profiles.json: ", 0), 0u) << s.error();
}

}  // namespace
}  // namespace hfm::profiles
