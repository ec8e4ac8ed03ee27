/*
 * Gives each test a folder tree of its own and helpers that write to it and read back from it.
 * SetUp fills root_, config_ and data_, and the other fixture helpers build their paths on these,
 * so they work only after it has run. Whether a mod counts as enabled depends on which of two
 * sibling folders its archive lies in. Profiles and settings are stored and read with the
 * services' own functions, so a test sees them as the program would.
 */
#pragma once
// A configuration folder and a data folder with small mod archives, per test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/profiles/profiles.hpp"
#include "services/settings/settings.hpp"
#include "support/files.hpp"
#include "support/test_dir.hpp"
#include "support/zip_fixture.hpp"

namespace hfm::profiles::testing {

namespace fs = std::filesystem;

using hfm::testing::read_file;
using hfm::testing::write_file;

// The id serves as the name too, and the settings stay as ModProfile makes them.
inline ModProfile profile(std::string id, std::vector<std::string> modids, bool builtin = false) {
  ModProfile p;
  p.id = id;
  p.name = id;
  p.is_builtin = builtin;
  p.enabled_modids = std::move(modids);
  p.created_at = builtin ? "Built-in" : "Custom";
  return p;
}

class ProfilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = hfm::testing::fresh_test_dir("profiles-");
    config_ = root_ / "config";
    data_ = root_ / "data";
    fs::create_directories(config_);
    fs::create_directories(data_);
  }

  fs::path profiles_file() const { return config_ / "profiles.json"; }
  fs::path archive(const std::string& filename, bool enabled) const {
    return data_ / (enabled ? "Mods" : "ModsDisabled") / filename;
  }

  // An archive whose modinfo.json names `modid`, `name` and `version`.
  void add_mod(const std::string& filename, const std::string& modid, bool enabled,
               const std::string& version = "1.0.0", std::optional<std::string> name = {}) {
    // Nothing is escaped, so callers must pass values without quotes or backslashes. Without a
    // name the modid stands in for it.
    const std::string info = "{\"modid\":\"" + modid + "\",\"name\":\"" + name.value_or(modid) +
                             "\",\"version\":\"" + version + "\"}";
    write_file(archive(filename, enabled), hfm::testing::modinfo_zip(info));
  }

  // The archive names of one folder.
  std::set<std::string> files_in(bool enabled) const {
    std::set<std::string> out;
    std::error_code ec;
    // With an error_code a missing folder gives the end iterator instead of an exception, so a
    // folder not made yet reads as empty.
    for (const auto& e : fs::directory_iterator(data_ / (enabled ? "Mods" : "ModsDisabled"), ec)) {
      out.insert(e.path().filename().string());
    }
    return out;
  }

  void write_settings(std::optional<std::string> active, bool with_data = true) {
    settings::AppSettings s;
    s.game_exe_path = (root_ / "Hollowfen").string();
    if (with_data) s.data_path = data_.string();
    s.active_profile_id = std::move(active);
    // A fatal assertion returns from this helper alone; the calling test still runs on.
    ASSERT_TRUE(settings::save_settings(config_, s).ok());
  }
  std::optional<std::string> active_profile() const {
    auto s = settings::load_settings(config_);
    // A marker text, so that settings that fail to load cannot pass for "no active profile".
    return s.ok() ? s.value().active_profile_id : std::optional<std::string>("<unreadable>");
  }

  void store(const std::vector<ModProfile>& list) { ASSERT_TRUE(save_profiles(config_, list).ok()); }
  std::vector<ModProfile> stored() const {
    // Loading a missing file makes the built-ins and saves them, so calling this before store()
    // leaves a profiles.json behind.
    auto list = load_profiles(config_, std::nullopt);
    EXPECT_TRUE(list.ok()) << list.error();
    return list.ok() ? list.value() : std::vector<ModProfile>{};
  }
  // A copy: callers pass the temporary list of stored().
  std::optional<ModProfile> stored_profile(const std::vector<ModProfile>& list, const std::string& id) const {
    for (const auto& p : list) {
      if (p.id == id) return p;
    }
    return std::nullopt;
  }

  fs::path root_, config_, data_;
};

}  // namespace hfm::profiles::testing
