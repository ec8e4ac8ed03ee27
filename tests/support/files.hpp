#pragma once
// File helpers of the tests: whole-file reads and writes, fresh folders under the
// test's own home, and a folder's listing.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace hfm::testing {

// Writes `bytes` to `p`, creating its folders.
inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The whole file; "" when it cannot be read.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An empty folder $HOME/{name} (the test main gives each run a home of its own).
inline std::filesystem::path fresh_dir(const std::string& name) {
  const char* home = std::getenv("HOME");
  auto base = std::filesystem::path(home ? home : "/tmp") / name;
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base);
  return base;
}

// Names in a folder, sorted; an absent folder lists nothing.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace hfm::testing
