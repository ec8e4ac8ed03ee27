#pragma once
// Search for the bytes that end a plain run inside a JSON string: '"', '\\' and the
// control bytes below 0x20. The reader stops at them; the writer escapes them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hfm::json::detail {

// True when one of the eight bytes of `w` is special. Exact (the borrow-free forms).
inline bool word_has_special(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w;
  const std::uint64_t q = w ^ (kOnes * '"');
  const std::uint64_t b = w ^ (kOnes * '\\');
  return ((below_space | ((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHigh) != 0;
}

inline bool byte_is_special(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Index of the first special byte of p[0, n), or n. `high` gains 0x80 when a byte at or
// above 0x80 lies before that index (bytes after it may be counted as well).
inline std::size_t plain_run(const unsigned char* p, std::size_t n, unsigned& high) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i low = _mm_cmpeq_epi8(_mm_max_epu8(v, control), control);  // v <= 0x1F
    const __m128i hit =
        _mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    high |= static_cast<unsigned>(_mm_movemask_epi8(v)) != 0 ? 0x80u : 0u;
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (word_has_special(w)) break;
    high |= (w & 0x8080808080808080ULL) != 0 ? 0x80u : 0u;
    i += 8;
  }
  while (i < n && !byte_is_special(p[i])) {
    high |= p[i] & 0x80u;
    ++i;
  }
  return i;
}

}  // namespace hfm::json::detail
