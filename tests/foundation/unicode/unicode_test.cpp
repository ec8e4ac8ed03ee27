/*
 * Pins the UTF-8 text helpers to exact bytes for trimming, lossy repair, case mapping and
 * white-space tests. Non-ASCII text is written as hex escapes, so the expected bytes do not depend
 * on the source file's encoding.
 */
#include "foundation/unicode/unicode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace hfm::unicode {
namespace {

TEST(Unicode, TrimUsesWhiteSpaceProperty) {
  EXPECT_EQ(trim("\xe3\x80\x80 a b\t\n\xc2\xa0"), "a b");
  // The literals are split because a hex escape swallows every hex digit after it, and "a" is one.
  EXPECT_EQ(trim("\xe2\x80\x8b"
                 "a"),
            "\xe2\x80\x8b"
            "a");  // ZERO WIDTH SPACE is not White_Space
  EXPECT_TRUE(is_blank(" \xe2\x80\xa8"));
}

TEST(Unicode, LossyKeepsValidTextAndReplacesEachBadSubpart) {
  struct Case {
    std::string in;
    std::string out;
  } const cases[] = {
      {"plain \xc3\xa9", "plain \xc3\xa9"},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"\xe2\x82", "\xef\xbf\xbd"},              // truncated sequence: one replacement
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},  // overlong: two
  };
  for (const auto& c : cases) EXPECT_EQ(to_valid_utf8_lossy(c.in), c.out);
}

TEST(Unicode, CaseHelpers) {
  // The ASCII helper must leave the two bytes of U+00C4 alone.
  EXPECT_EQ(ascii_lower("AbC\xc3\x84"), "abc\xc3\x84");
  EXPECT_EQ(ascii_upper("lpt1"), "LPT1");
  EXPECT_TRUE(eq_ascii_ignore_case("ZIP", "zip"));
  EXPECT_FALSE(eq_ascii_ignore_case("zip", "zips"));
  EXPECT_EQ(to_lower("\xc4\xb0"), "i\xcc\x87");                 // İ -> i + combining dot
  // The sigma ends the word, so it becomes the final form CF 82 instead of CF 83.
  EXPECT_EQ(to_lower("\xce\x9f\xce\xa3"), "\xce\xbf\xcf\x82");  // ΟΣ -> ος
  EXPECT_TRUE(is_white_space(U'\u2003'));
  EXPECT_FALSE(is_white_space(U'x'));
}

}  // namespace
}  // namespace hfm::unicode
