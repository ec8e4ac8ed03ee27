/*
 * Checks SHA-256 against published digests, in one call and in pieces, and checks the form and
 * variety of random hex strings.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "foundation/codec/random.hpp"
#include "foundation/codec/sha256.hpp"

namespace hfm::codec {
namespace {

TEST(Sha256, KnownDigestsOneShotAndIncremental) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 h;
  h.update("a");
  // An empty piece in the middle must leave the digest unchanged.
  h.update("");
  h.update("bc");
  EXPECT_EQ(h.finish_hex(), sha256_hex("abc"));
}

TEST(Random, HexHasTwoLowerDigitsPerByteAndVaries) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto hex = random_hex(8);
    ASSERT_TRUE(hex.ok());
    ASSERT_EQ(hex->size(), 16u);
    EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(*hex);
  }
  // Eight draws of 64 random bits practically never collide, so a repeat points to a broken
  // source.
  EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace hfm::codec
