#pragma once
// A data folder of its own per test, with helpers to lay out Logs files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_dir.hpp"

namespace hfm::game_logs {

class DataFolder : public ::testing::Test {
 protected:
  void SetUp() override { data_ = hfm::testing::fresh_test_dir("hfm-logs-"); }
  void TearDown() override { std::filesystem::remove_all(data_); }

  // Writes Logs/<rel> with the given modification time (seconds since 1970).
  std::filesystem::path log(const std::string& rel, const std::string& text, long mtime = 1'700'000'000) {
    const auto path = data_ / "Logs" / rel;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
  }

  std::filesystem::path data_;
};

}  // namespace hfm::game_logs
