#pragma once
// Small mod archives built by the tests through the zip writer.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/zip/writer.hpp"

namespace hfm::local_mods::testing {

struct Item {
  std::string name;
  std::string bytes;
  bool symlink = false;  // a Unix symbolic-link entry
};

inline std::string make_zip(const std::vector<Item>& items) {
  zip::MemorySink sink;
  zip::Writer w(sink);
  for (const auto& it : items) {
    zip::EntryOptions o;
    if (it.symlink) {
      o.version_made_by = (zip::kHostUnix << 8) | 20;
      o.external_attributes = 0120777u << 16;
    }
    if (!w.add_entry(it.name, it.bytes, o).ok()) return {};
  }
  if (!w.finish().ok()) return {};
  return sink.take();
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline const std::string& png_bytes() {
  static const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "icon";
  return png;
}

// A fresh folder under the test's temporary home.
inline std::filesystem::path fresh_dir(const std::string& name) {
  const char* home = std::getenv("HOME");  // a fresh folder per test binary run
  auto base = std::filesystem::path(home ? home : "/tmp") / ("local-mods-" + name);
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base);
  return base;
}

}  // namespace hfm::local_mods::testing
