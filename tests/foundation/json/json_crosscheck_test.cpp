// The reader and writers against the frozen earlier implementation (reference.cpp) on
// random documents and on texts mutated from them: the same bytes written, the same
// document or the same message read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "foundation/json/json.hpp"
#include "reference.hpp"

namespace hfm::json {
namespace {

// Pieces chosen to put escapes, control bytes, multi-byte and broken UTF-8 at every
// offset of the 16- and 8-byte scans.
std::string random_string(std::mt19937& rng) {
  // The plain runs are the last two entries, index 19 and 20, and the loop below picks them by
  // number: a piece added or removed ahead of them means changing that 19 too. They are 16 and 14
  // bytes long, so what follows them lands at shifting offsets.
  static const char* kPieces[] = {"a",
                                  "Z",
                                  " ",
                                  "\"",
                                  "\\",
                                  "/",
                                  "\n",
                                  "\t",
                                  "\b",
                                  "\f",
                                  "\r",
                                  "\x01",
                                  "\x1f",
                                  "\x7f",
                                  "\xc3\xa9",
                                  "\xe6\x9d\x91",
                                  "\xf0\x9f\x98\x80",
                                  "\xff",
                                  "\xc3",
                                  "0123456789abcdef",
                                  "text of words "};
  std::string s;
  // From 0 to 23 pieces, so the empty string occurs as well.
  const int n = static_cast<int>(rng() % 24);
  for (int i = 0; i < n; ++i) {
    // Mostly plain runs, so that the specials fall at varied positions.
    s += (rng() % 3 != 0) ? kPieces[rng() % 2 + 19] : kPieces[rng() % (sizeof kPieces / sizeof *kPieces)];
    // Cuts to any length from 0 to the present one, which can split a multi-byte character and
    // leave its first bytes in front of the next piece.
    if (rng() % 4 == 0) s.resize(rng() % (s.size() + 1));
  }
  return s;
}

double random_double(std::mt19937_64& rng) {
  switch (rng() % 4) {
    case 0: {
      std::uint64_t bits = rng();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return d;  // any bit pattern, non-finite ones included
    }
    case 1:
      // From -1000 to 1000 in steps of 0.001. The draw is unsigned, so it is made signed before
      // the subtraction, which would otherwise wrap.
      return static_cast<double>(static_cast<std::int64_t>(rng() % 2000001) - 1000000) / 1000.0;
    case 2:
      // A whole number up to 999 scaled by 2^-70 to 2^69: exact in binary, yet often long in
      // decimal.
      return std::ldexp(static_cast<double>(rng() % 1000), static_cast<int>(rng() % 140) - 70);
    default:
      // Up to 99 times a power of ten from 10^-25 to 10^24, for short digits with varied
      // exponents.
      return static_cast<double>(rng() % 100) * std::pow(10.0, static_cast<int>(rng() % 50) - 25);
  }
}

Value random_value(std::mt19937& rng, std::mt19937_64& rng64, int depth) {
  // Arrays and objects are picks 7 and 8, which can be drawn only while depth is above 0. Each
  // nested value gets depth - 1, so the recursion ends, and a start at 4 nests at most four
  // containers.
  const unsigned pick = rng() % (depth > 0 ? 9 : 7);
  switch (pick) {
    case 0:
      return Value();
    case 1:
      return Value(rng() % 2 == 0);
    case 2: {
      static const std::int64_t kEdges[] = {0, -1, 1, std::numeric_limits<std::int64_t>::min(),
                                            std::numeric_limits<std::int64_t>::max()};
      if (rng() % 3 == 0) return Value(static_cast<long long>(kEdges[rng() % 5]));
      // The shift of 0 to 62 bits varies the magnitude: unshifted the number spans all 64 bits,
      // while a shift by 62 leaves only -2 to 1.
      return Value(static_cast<long long>(rng64()) >> (rng() % 63));
    }
    case 3:
      // With the top bit set the number is at least 2^63, too large for a signed 64-bit integer.
      return Value(static_cast<unsigned long long>(rng64() | (1ULL << 63)));
    case 4:
      return Value(random_double(rng64));
    case 5:
    case 6:
      return Value(random_string(rng));
    case 7: {
      Array a;
      for (int i = 0, n = static_cast<int>(rng() % 6); i < n; ++i)
        a.push_back(random_value(rng, rng64, depth - 1));
      return Value(std::move(a));
    }
    default: {
      Object o;
      for (int i = 0, n = static_cast<int>(rng() % 6); i < n; ++i) {
        // Half of the keys are one letter from a to d, so the same key comes up again within an
        // object and its later value replaces the earlier one.
        o.insert_or_assign(
            rng() % 2 ? random_string(rng) : std::string(1, static_cast<char>('a' + rng() % 4)),
            random_value(rng, rng64, depth - 1));
      }
      return Value(std::move(o));
    }
  }
}

// Applies one to three random edits: overwrite a byte, insert one, erase one, or cut the text
// short. The result may still be valid JSON, so callers may not assume an error.
std::string mutate(std::string text, std::mt19937& rng) {
  static const char kBytes[] = "{}[]:,\"\\ntrufalse0123456789-+.eE \n\t\x01\x1f\x80\xff";
  for (int k = 0, n = static_cast<int>(rng() % 3) + 1; k < n; ++k) {
    // An earlier edit can leave the text empty, and a remainder by size 0 would be undefined;
    // position 0 still works for the insertion and the cut.
    const std::size_t at = text.empty() ? 0 : rng() % text.size();
    // The - 1 leaves out the terminating zero of the literal.
    const char b = kBytes[rng() % (sizeof kBytes - 1)];
    switch (rng() % 4) {
      case 0:
        if (!text.empty()) text[at] = b;
        break;
      case 1:
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), b);
        break;
      case 2:
        if (!text.empty()) text.erase(at, 1);
        break;
      default:
        text.resize(at);
    }
  }
  return text;
}

// The fatal assertions return from this helper only, so the calling test goes on with its next
// text.
void expect_same_reading(const std::string& text) {
  auto ours = json_value_from_str(text);
  auto ref = reference::read(text);
  // The streamed part runs only on a mismatch, when exactly one side failed, and prints the
  // message of that side.
  ASSERT_EQ(ours.ok(), ref.ok()) << text << "\n" << (ours.ok() ? ref.error() : ours.error());
  if (ours.ok()) {
    EXPECT_EQ(*ours, *ref) << text;
  } else {
    EXPECT_EQ(ours.error(), ref.error()) << text;
  }
  // The record reader's string and list steps: a list of strings reads as the document does.
  auto strings = decode_json<std::vector<std::string>>(text);
  // Worked out from the reference document, so the record reader must succeed for an array made up
  // of strings, the empty array included, and fail for everything else.
  bool all_strings = ref.ok() && ref->is_array();
  if (all_strings) {
    for (const Value& e : ref->get_array()) all_strings = all_strings && e.is_string();
  }
  ASSERT_EQ(strings.ok(), all_strings) << text;
  if (all_strings) {
    ASSERT_EQ(strings->size(), ref->get_array().size());
    for (std::size_t i = 0; i < strings->size(); ++i)
      EXPECT_EQ((*strings)[i], std::string_view(ref->get_array()[i].get_string()));
  }
}

TEST(JsonCrossCheck, WritersMatchTheEarlierOnes) {
  // Fixed seeds give the same documents on every run, so a failing round can be repeated.
  std::mt19937 rng(1);
  std::mt19937_64 rng64(2);
  for (int round = 0; round < 1500; ++round) {
    const Value v = random_value(rng, rng64, 4);
    ASSERT_EQ(to_compact(v), reference::compact(v));
    ASSERT_EQ(to_pretty(v), reference::pretty(v));
    // Appending after text already there, and the record writer's strings.
    std::string ours = "x";
    std::string ref = "x";
    std::vector<std::string> strings;
    Array as_values;
    for (int i = 0; i < 3; ++i) {
      strings.push_back(random_string(rng));
      as_values.emplace_back(strings.back());
      // Both texts start as "x" and grow over three strings, so a writer that overwrote or dropped
      // earlier text would differ.
      append_quoted(ours, strings.back());
      reference::append_quoted(ref, strings.back());
    }
    ASSERT_EQ(ours, ref);
    ASSERT_EQ(encode_compact(strings), reference::compact(Value(as_values)));
    ASSERT_EQ(encode_pretty(strings), reference::pretty(Value(as_values)));
  }
}

// Texts past a mebibyte take their room from the last large text on the thread: one
// larger than that, one far smaller and a small one between them.
TEST(JsonCrossCheck, LargeTextsOfChangingSizes) {
  std::mt19937 rng(3);
  // Order matters here: each text meets the room left behind by the ones before it.
  for (std::size_t items : {60000, 150000, 70000, 10, 20000}) {
    std::vector<std::string> strings;
    Array as_values;
    for (std::size_t i = 0; i < items; ++i) {
      strings.push_back(random_string(rng));
      as_values.emplace_back(strings.back());
    }
    const Value v(std::move(as_values));
    const std::string ref = reference::compact(v);
    ASSERT_EQ(to_compact(v), ref) << items;
    ASSERT_EQ(to_pretty(v), reference::pretty(v)) << items;
    ASSERT_EQ(encode_compact(strings), ref) << items;
  }
}

TEST(JsonCrossCheck, ReadersAgreeOnMutatedTexts) {
  std::mt19937 rng(3);
  std::mt19937_64 rng64(4);
  for (int round = 0; round < 1500; ++round) {
    const Value v = random_value(rng, rng64, 4);
    // Both layouts are read, so the mutations also hit the line breaks and indentation of the
    // pretty form, where line and column counting can go wrong.
    for (const std::string& text : {reference::compact(v), reference::pretty(v)}) {
      expect_same_reading(text);
      for (int k = 0; k < 4; ++k) expect_same_reading(mutate(text, rng));
    }
  }
  // Around the nesting limit.
  for (int depth = 126; depth <= 130; ++depth) {
    // Up to 128 levels are readable, so this range holds three accepted depths and two refused
    // ones.
    expect_same_reading(std::string(static_cast<std::size_t>(depth), '[') +
                        std::string(static_cast<std::size_t>(depth), ']'));
    // The text stops after a comma: up to 128 levels both readers must report the early end, and
    // from 129 on the nesting limit, which is met first.
    expect_same_reading(std::string(static_cast<std::size_t>(depth), '[') + "1,");
  }
}

}  // namespace
}  // namespace hfm::json
