/*
 * Gives the modpack tests their input and a way to look at the outcome. The free functions build
 * manifests and zip bundles in memory and list folders as sorted paths that can be compared.
 * FoldersTest makes a fresh root for the test and saves settings that point at its data folder;
 * its helpers then add mod archives and profiles below that root, so SetUp must have run before
 * they are used.
 */
#pragma once
// Shared by the modpack tests: a configuration folder and a data folder per test, small
// mod archives, bundles written entry by entry, and a sample manifest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/zip/writer.hpp"
#include "services/modpack/modpack.hpp"
#include "services/settings/settings.hpp"
#include "support/files.hpp"
#include "support/test_dir.hpp"

namespace hfm::modpack::testing {

namespace stdfs = std::filesystem;

using hfm::testing::read_file;
using hfm::testing::write_file;

// Every file below `root`, as "/"-separated relative paths, sorted.
inline std::vector<std::string> tree(const stdfs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error_code form a missing root gives an empty list and no exception, so a folder that
  // was never created compares as empty.
  for (auto it = stdfs::recursive_directory_iterator(root, ec);
       !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    // Directories are skipped: an empty folder left behind does not show in a comparison of two
    // trees.
    if (!it->is_directory()) out.push_back(stdfs::relative(it->path(), root).generic_string());
  }
  // Directory iteration has no fixed order.
  std::sort(out.begin(), out.end());
  return out;
}

struct BundleEntry {
  std::string name;
  std::string bytes;
  std::uint32_t unix_mode = 0;  // 0: an entry made on DOS, no attributes
};

inline std::string make_bundle(const std::vector<BundleEntry>& entries) {
  zip::MemorySink sink;
  zip::Writer w(sink);
  for (const auto& e : entries) {
    zip::EntryOptions o;
    if (e.unix_mode != 0) {
      // In the zip format the high byte 3 marks a Unix host, and only then do the upper 16 bits of
      // the attributes mean a file mode. A symbolic link, 0120777, becomes 0xA1FF0000.
      o.version_made_by = static_cast<std::uint16_t>((3 << 8) | 20);
      o.external_attributes = e.unix_mode << 16;
    }
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
    EXPECT_TRUE(w.add_entry(e.name, e.bytes, o).ok());
  }
  EXPECT_TRUE(w.finish().ok());
  return sink.take();
}

inline ModpackModEntry row(std::string modid, std::optional<std::string> version = {}, bool pinned = false) {
  ModpackModEntry r;
  // Copied before modid is moved on the next line. The side stays unset.
  r.name = modid;
  r.modid = std::move(modid);
  r.version = std::move(version);
  r.pinned = pinned;
  return r;
}

inline ModpackManifest sample_manifest(std::vector<ModpackModEntry> mods = {row("alpha", "1.0.0")}) {
  ModpackManifest m;
  m.name = "Sample Pack";
  // A fixed time, so that hashes and JSON text are the same in each run.
  m.created_at = "unix:1700000000";
  m.mods = std::move(mods);
  return m;
}

class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = hfm::testing::fresh_test_dir("modpack-");
    config_ = root_ / "config";
    data_ = root_ / "data";
    stdfs::create_directories(config_);
    stdfs::create_directories(data_);
    settings::AppSettings s;
    s.data_path = data_.string();
    ASSERT_TRUE(settings::save_settings(config_, s).ok());
  }

  // Only names the path. SetUp does not create the folder, and a test relies on its absence.
  stdfs::path mod_configs() const { return data_ / "ModConfig"; }

  // An archive whose modinfo.json names `modid`, `name` and `version`.
  void add_mod(const std::string& filename, const std::string& modid, const std::string& version,
               bool enabled = true, std::optional<std::string> name = {}) {
    zip::MemorySink sink;
    zip::Writer w(sink);
    // The values are pasted in unescaped, so they must not contain quotes or backslashes.
    const std::string info = R"({"modid":")" + modid + R"(","name":")" + name.value_or(modid) +
                             R"(","version":")" + version + R"(","side":"both"})";
    ASSERT_TRUE(w.add_entry("modinfo.json", info).ok());
    ASSERT_TRUE(w.finish().ok());
    write_file(data_ / (enabled ? "Mods" : "ModsDisabled") / filename, sink.take());
  }

  void store_profile(const std::string& id, std::vector<std::string> modids,
                     std::map<std::string, std::string> pins = {}) {
    // Loads the list and appends to it, so repeated calls add profiles and keep the earlier ones.
    auto list = profiles::load_profiles(config_, data_);
    ASSERT_TRUE(list.ok()) << list.error();
    profiles::ModProfile p;
    p.id = id;
    p.name = id;
    p.created_at = "Custom";
    p.enabled_modids = std::move(modids);
    p.settings.pinned_mod_versions = std::move(pins);
    p.settings.notes = "my notes";
    list->push_back(p);
    ASSERT_TRUE(profiles::save_profiles(config_, list.value()).ok());
  }

  std::vector<profiles::ModProfile> stored_profiles() const {
    auto list = profiles::load_profiles(config_, data_);
    EXPECT_TRUE(list.ok());
    return list.ok() ? list.value() : std::vector<profiles::ModProfile>{};
  }

  stdfs::path root_, config_, data_;
};

}  // namespace hfm::modpack::testing
