#pragma once
// Small mod archives built by the tests through the zip writer.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/zip/writer.hpp"
#include "support/files.hpp"
#include "support/zip_fixture.hpp"

namespace hfm::local_mods::testing {

struct Item {
  std::string name;
  std::string bytes;
  bool symlink = false;  // a Unix symbolic-link entry
};

inline std::string make_zip(const std::vector<Item>& items) {
  std::vector<hfm::testing::ZipEntry> entries;
  for (const auto& it : items) {
    zip::EntryOptions o;
    if (it.symlink) {
      o.version_made_by = (zip::kHostUnix << 8) | 20;
      o.external_attributes = 0120777u << 16;
    }
    entries.push_back({it.name, it.bytes, o});
  }
  return hfm::testing::zip_of(entries);
}

using hfm::testing::read_file;
using hfm::testing::write_file;

inline const std::string& png_bytes() {
  static const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "icon";
  return png;
}

// A fresh folder under the test's temporary home.
inline std::filesystem::path fresh_dir(const std::string& name) {
  return hfm::testing::fresh_dir("local-mods-" + name);
}

}  // namespace hfm::local_mods::testing
