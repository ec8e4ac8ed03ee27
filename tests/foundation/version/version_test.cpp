#include "foundation/version/version.hpp"

#include <gtest/gtest.h>

namespace hfm::version {
namespace {

TEST(CompareVersions, CandidateNewerThanCurrent) {
  struct Case {
    const char* current;
    const char* candidate;
    bool newer;
  } const cases[] = {
      // Semantic versions: pre-release below release, identifiers by kind and value.
      {"1.2.0", "1.2.0-rc.1", false},
      {"1.2.0-rc.1", "1.2.0", true},
      {"1.2.0-alpha", "1.2.0-alpha.1", true},
      {"1.2.0-alpha.2", "1.2.0-alpha.10", true},
      {"1.2.0-alpha.10", "1.2.0-alpha.2", false},
      {"1.2.0-2", "1.2.0-alpha", true},
      {"1.2.0-beta", "1.2.0-alpha", false},
      {"1.10.0", "1.9.0", false},
      // Build metadata breaks ties only.
      {"1.2.0", "1.2.0+build.5", true},
      {"1.2.0+build.5", "1.2.0", false},
      {"1.2.0+5", "1.2.0+build", true},
      {"1.2.0+01", "1.2.0+1", false},
      {"1.2.0+1", "1.2.0+01", true},
      {"1.2.0+b", "1.2.0+b.1", true},
      {"1.2.0+b", "1.2.0+b", false},
      {"1.2.1+z", "1.2.2", true},
      // Leading lower-case v and white space are dropped; upper-case V is not.
      {"v1.2.3", "1.2.4", true},
      {" vv1.2.3 ", "1.2.3", false},
      {"V1.2.3", "1.2.3", false},
      // Otherwise the digit runs decide.
      {"1.9", "1.10", true},
      {"1.10", "1.9", false},
      {"1.2", "1.2.0", true},
      {"1.2.0", "1.2", false},
      {"1.2", "1.2", false},
      {"1.2", "1.2.0-rc.1", true},
      {"01.2.3", "1.2.3", false},
      {"1.2.3 beta", "1.2.3 gamma", false},
      {"1.1234567890123456789012345.0", "1.0.1", true},  // the 25-digit run is left out
      {"1.99999999999999999999", "1.0", true},
      // No numbers on either side: any difference counts.
      {"alpha", "beta", true},
      {"dev", "dev", false},
      {"", "1.0", true},
      {"", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.current, c.candidate), c.newer) << c.current << " -> " << c.candidate;
  }
}

TEST(EqTrimmedIgnoreCase, DigestComparison) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } const cases[] = {
      {" ABC123 ", "abc123", true},
      {"abc123", "\tABC123\n", true},
      {"", "", false},
      {"abc", " ", false},
      {"abc", "abcd", false},
      {"abc", "abd", false},
      {"\xc3\x84", "\xc3\xa4", false},  // only ASCII letters fold
  };
  for (const auto& c : cases) EXPECT_EQ(eq_trimmed_ignore_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(EqIgnoreCase, FullUnicodeLowerCase) {
  EXPECT_TRUE(eq_ignore_case("MyMod", "mymod"));
  EXPECT_TRUE(eq_ignore_case("\xc3\x84rger", "\xc3\xa4rger"));                          // Ärger
  EXPECT_TRUE(eq_ignore_case("\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x82"));  // ΣΑΣ, final sigma
  EXPECT_FALSE(eq_ignore_case("mod-a", "mod_a"));
}

}  // namespace
}  // namespace hfm::version
