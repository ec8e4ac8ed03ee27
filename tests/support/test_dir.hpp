#pragma once
// A fresh folder per test, named after the running test (the test main gives each run a
// home of its own, so parallel runs do not meet).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/files.hpp"

namespace hfm::testing {

// An empty folder $HOME/{prefix}{test name}, a parameterised test's "/" read as "_".
inline std::filesystem::path fresh_test_dir(const std::string& prefix) {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return fresh_dir(prefix + name);
}

}  // namespace hfm::testing
