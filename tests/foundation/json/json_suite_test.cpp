#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "foundation/json/json.hpp"

namespace hfm::json {
namespace {

// Texts the grammar leaves to the implementation ("i_"): we accept a number beyond the
// integer ranges as a double and one that underflows as zero; a number that overflows a
// double, invalid UTF-8 or unpaired surrogates, a byte-order mark and nesting deeper than
// 128 levels are refused. These are the i_ texts that we accept; every other one is refused.
const std::set<std::string> kAcceptedImplementationDefined = {
    "i_number_double_huge_neg_exp.json",   "i_number_real_underflow.json",
    "i_number_too_big_neg_int.json",       "i_number_too_big_pos_int.json",
    "i_number_very_big_negative_int.json",
};

TEST(JsonTestSuite, EveryParsingCase) {
  std::filesystem::path dir = std::filesystem::path(HFM_TEST_DATA_DIR) / "json/test_parsing";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    auto v = json_value_from_str(text);
    bool expect_ok;
    if (name.rfind("y_", 0) == 0) {
      expect_ok = true;
    } else if (name.rfind("n_", 0) == 0) {
      expect_ok = false;
    } else {
      expect_ok = kAcceptedImplementationDefined.count(name) > 0;
    }
    EXPECT_EQ(v.ok(), expect_ok) << name << ": " << (v.ok() ? to_compact(*v) : v.error());
    if (v.ok()) {
      // What we write reads back to the same document.
      auto again = json_value_from_str(to_compact(*v));
      ASSERT_TRUE(again.ok()) << name;
      EXPECT_EQ(*again, *v) << name;
    } else {
      EXPECT_NE(v.error().find(" at line "), std::string::npos) << name;
    }
    ++seen;
  }
  EXPECT_GT(seen, 300);
}

}  // namespace
}  // namespace hfm::json
