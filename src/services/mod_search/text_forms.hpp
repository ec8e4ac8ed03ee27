#pragma once
// Private: the text forms of a field kept in one arena, so a cached list is analysed once.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/memory.hpp"

namespace hfm::mod_search::detail {

struct TokenRef {
  std::uint32_t offset;  // into TextArena::bytes
  std::uint32_t bytes;
  std::uint32_t chars;  // code points; equal to `bytes` for ASCII
  std::uint32_t id;     // the arena's number for this token text (0 outside an arena)
  std::uint64_t mask;   // code_point_mask of the token
};

// One bit per code point value (folded to 64). Each bit of one text missing from another
// stands for a character that some edit must remove or replace, so the count of such
// bits is a lower bound of the edit distance and rules most comparisons out cheaply.
std::uint64_t code_point_mask(std::string_view utf8);
// Whether x has at most n bits set: the bounds are one or two, so clearing the lowest bit
// n times costs less than counting them all.
inline bool at_most_bits(std::uint64_t x, std::size_t n) {
  for (std::size_t i = 0; i < n && x != 0; ++i) x &= x - 1;
  return x == 0;
}
inline bool may_be_within(std::uint64_t a, std::uint64_t b, std::size_t bound) {
  return at_most_bits(a & ~b, bound) && at_most_bits(b & ~a, bound);
}

// Offsets of one field's forms inside a TextArena: in its own texts, or in those of
// part `part - 1`.
struct PreparedText {
  std::uint32_t a_off = 0, a_len = 0;
  std::uint32_t b_off = 0, b_len = 0;
  std::uint32_t tok_begin = 0, tok_count = 0;
  std::uint64_t mask = 0;  // code_point_mask of form B
  std::uint32_t part = 0;
  bool blank = true;
};

struct FieldView {
  std::string_view a;  // normal form A
  std::string_view b;  // normal form B
  const TokenRef* tokens = nullptr;
  const char* base = nullptr;
  std::uint64_t mask = 0;  // code_point_mask of form B, which is the tokens run together
  std::uint32_t token_count = 0;
  bool blank = true;  // last, so that a view takes one cache line

  std::string_view token(std::uint32_t i) const { return {base + tokens[i].offset, tokens[i].bytes}; }
};

class TextArena {
 public:
  explicit TextArena(std::pmr::memory_resource* memory = std::pmr::get_default_resource())
      : bytes_(memory), tokens_(memory), distinct_(memory), distinct_bytes_(memory), slots_(memory) {}

  PreparedText add(std::string_view text);
  // Only valid once no more texts are added.
  FieldView view(const PreparedText& p) const;
  void reserve(std::size_t bytes, std::size_t tokens);

  // Texts analysed apart from the arena's own, in room of their own, so that several
  // parts can be analysed at once, each by one thread; intern() then numbers their
  // tokens, part after part, as add() would have.
  class Part {
   public:
    // Room for texts of `bytes` analysed into `tokens` tokens, and `more` bytes for the
    // caller's own use through memory().
    void reserve(std::size_t bytes, std::size_t tokens, std::size_t more);
    PreparedText add(std::string_view text);
    // For what the caller keeps beside the part, used by the thread that adds to it.
    std::pmr::memory_resource* memory() { return &memory_; }

   private:
    friend class TextArena;
    memory::BlockArena memory_;
    std::pmr::string bytes_{&memory_};
    std::pmr::vector<TokenRef> tokens_{&memory_};  // `id` holds the text's hash until interned
    std::string a_;
    std::uint32_t number_ = 0;
  };
  // A new part, kept by the arena.
  Part& add_part();
  // Sizes the table of distinct texts for about `tokens` more tokens, as reserve() does.
  void expect_tokens(std::size_t tokens);
  // Numbers the tokens of `part`; parts are numbered in the order they were added.
  void intern(Part& part);

  // One ref per distinct token text, indexed by TokenRef::id, with offsets into
  // distinct_bytes(): the texts lie together, so a pass over them stays in cache.
  const std::pmr::vector<TokenRef>& distinct() const { return distinct_; }
  const char* distinct_bytes() const { return distinct_bytes_.data(); }

 private:
  std::pmr::string bytes_;
  std::pmr::vector<TokenRef> tokens_;
  std::pmr::vector<TokenRef> distinct_;
  std::pmr::string distinct_bytes_;
  std::vector<std::unique_ptr<Part>> parts_;
  // Numbers the `count` tokens at `first`, whose offsets are into `bytes` and whose ids
  // are the hashes of their texts when `hashed`.
  void intern_tokens(TokenRef* first, std::size_t count, const char* bytes, bool hashed);
  // The id of `text`, added to the distinct texts when new; `hash` is its hash32().
  std::uint32_t intern(std::string_view text, const TokenRef& ref, std::uint64_t hash);
  void grow_slots(std::size_t at_least);
  // Open addressing over the distinct texts, with their first eight bytes and length.
  struct Slot {
    std::uint64_t head = 0;
    std::uint32_t id_plus_one = 0;  // 0: free
    std::uint32_t bytes = 0;
  };
  std::pmr::vector<Slot> slots_;
  std::array<Slot, 1024> recent_{};    // a copy of the slots of recently seen texts
  std::vector<std::uint64_t> hashes_;  // scratch of intern_tokens()
  std::string a_;                      // scratch of add()
};

// One walk over `text` producing whichever outputs are asked for. Tokens are appended to
// `token_bytes` and described by `tokens` (offsets relative to `token_bytes`).
void analyze_text(std::string_view text, std::string* form_a, std::string* form_b,
                  std::pmr::string* token_bytes, std::pmr::vector<TokenRef>* tokens);

std::size_t count_code_points(std::string_view utf8);
void decode_utf8(std::string_view utf8, std::u32string& out);

// Edit distance over code points when both lengths are given in code points; byte-wise
// when both texts are ASCII. Buffers in `scratch` are reused between calls.
struct DistanceScratch {
  std::vector<std::uint32_t> rows;
  std::u32string a, b;
};
std::optional<std::size_t> bounded_distance(std::string_view a, std::size_t a_chars, std::string_view b,
                                            std::size_t b_chars, std::size_t bound, DistanceScratch& scratch);

}  // namespace hfm::mod_search::detail
