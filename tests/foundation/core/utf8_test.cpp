// The block validator must agree with the one-sequence-at-a-time one on every short
// sequence, wherever it falls against the 16-byte blocks, and on random text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/core/utf8.hpp"

namespace hfm::utf8 {
namespace {

// Bytes that stand for each class a byte after a lead can fall in.
const std::vector<unsigned char> kFollowers = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F,
                                               0xA0, 0xBF, 0xC0, 0xC2, 0xE0, 0xF0, 0xFF};

// Checks `seq` at each offset in a run of ASCII, and at the very end of the text.
void expect_agree(const std::string& seq, std::size_t& disagreements) {
  for (std::size_t at : {0, 1, 12, 13, 14, 15, 16, 17, 31}) {
    std::string framed = std::string(at, 'a') + seq + std::string(20, 'b');
    std::string ending = std::string(at + 16, 'a') + seq;
    for (const std::string& text : {framed, ending}) {
      if (is_valid(text) != is_valid_scalar(text)) {
        if (++disagreements <= 5) ADD_FAILURE() << "differs at offset " << at << " for " << ::testing::PrintToString(seq);
      }
    }
  }
}

TEST(Utf8, BlockValidatorAgreesOnEveryShortSequence) {
  std::size_t disagreements = 0;
  for (int a = 0x80; a < 0x100; ++a) {
    for (int b = 0; b < 0x100; ++b) {
      std::string two{static_cast<char>(a), static_cast<char>(b)};
      expect_agree(two, disagreements);
      if (a < 0xE0) continue;
      for (unsigned char c : kFollowers) {
        expect_agree(two + static_cast<char>(c), disagreements);
        if (a < 0xF0 || (b & 0xC0) != 0x80) continue;
        for (unsigned char d : kFollowers) expect_agree(two + static_cast<char>(c) + static_cast<char>(d), disagreements);
      }
    }
  }
  EXPECT_EQ(disagreements, 0u);
  // Known answers, so that both cannot be wrong together.
  EXPECT_TRUE(is_valid(std::string(15, 'x') + "\xC3\xA9\xE6\x9D\x91\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"));
  for (const char* bad : {"\xC0\x80", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80",
                          "\xE6\x9D", "\x80"}) {
    EXPECT_FALSE(is_valid(std::string(15, 'x') + bad)) << ::testing::PrintToString(std::string(bad));
  }
}

TEST(Utf8, BlockValidatorAgreesOnRandomText) {
  std::mt19937 rng(7);
  const std::vector<std::string> pieces = {"a", "Größere ", "村", "\xF0\x9F\x98\x80", "\xED\x9F\xBF", "\xC2\x80",
                                           "\xE0\xA0\x80", "\xF4\x8F\xBF\xBF", "\"", "0123456789abcdef"};
  std::size_t valid = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 40);
    for (int k = 0; k < n; ++k) text += pieces[rng() % pieces.size()];
    if (!text.empty() && rng() % 2) text[rng() % text.size()] = static_cast<char>(rng());
    const bool expected = is_valid_scalar(text);
    valid += expected;
    ASSERT_EQ(is_valid(text), expected) << ::testing::PrintToString(text);
  }
  EXPECT_GT(valid, 5000u);  // both outcomes are well represented
  EXPECT_LT(valid, 19000u);
}

}  // namespace
}  // namespace hfm::utf8
