#pragma once
// UTF-8 well-formedness and encoding, without any library: the one copy that the
// JSON reader, the URL parser, the zip names and the Unicode layer use.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__x86_64__) && defined(__GNUC__)
#include <tmmintrin.h>
#endif

namespace hfm::utf8 {

// Length of the well-formed sequence at s[i] (1 to 4), or 0 when it is ill-formed:
// no overlong forms, no surrogates, nothing above U+10FFFF. `i` < s.size().
inline std::size_t sequence_length(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return len;
}

// True when every byte belongs to a well-formed sequence, one sequence at a time; ASCII
// runs are skipped eight bytes at a time, up to the first byte at or above 0x80.
inline bool is_valid_scalar(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (i + 8 <= s.size()) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      const std::uint64_t high = w & 0x8080808080808080ULL;
      if (high == 0) {
        i += 8;
        continue;
      }
      if constexpr (std::endian::native == std::endian::little) {
        i += static_cast<std::size_t>(std::countr_zero(high)) / 8;  // the ASCII bytes before it
      }
    }
    const std::size_t n = sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

#if defined(__x86_64__) && defined(__GNUC__)
namespace simd {

// Sixteen bytes at a time with three table lookups per block (the method of Keiser and
// Lemire, "Validating UTF-8 in less than one instruction per byte"): each byte is
// classified with the one before it, and the bytes two and three after a three- or
// four-byte lead must be continuations. Bits of the tables:
constexpr std::uint8_t kTooShort = 1 << 0;   // lead or ASCII, then a lead or ASCII
constexpr std::uint8_t kTooLong = 1 << 1;    // ASCII, then a continuation
constexpr std::uint8_t kOverlong3 = 1 << 2;  // E0 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;   // F4 90..BF, F5..FF 90..BF
constexpr std::uint8_t kSurrogate = 1 << 4;  // ED A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;  // C0..C1, then a continuation
constexpr std::uint8_t kTooLarge1000 = 1 << 6;  // F5..FF 80..8F
constexpr std::uint8_t kOverlong4 = 1 << 6;     // F0 80..8F
constexpr std::uint8_t kTwoConts = 1 << 7;      // a continuation, then a continuation
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

__attribute__((target("ssse3"))) inline bool valid_ssse3(const unsigned char* p, std::size_t n) {
  auto table = [](std::uint8_t a0, std::uint8_t a1, std::uint8_t a2, std::uint8_t a3, std::uint8_t a4,
                  std::uint8_t a5, std::uint8_t a6, std::uint8_t a7, std::uint8_t a8, std::uint8_t a9,
                  std::uint8_t a10, std::uint8_t a11, std::uint8_t a12, std::uint8_t a13, std::uint8_t a14,
                  std::uint8_t a15) {
    return _mm_setr_epi8(static_cast<char>(a0), static_cast<char>(a1), static_cast<char>(a2),
                         static_cast<char>(a3), static_cast<char>(a4), static_cast<char>(a5),
                         static_cast<char>(a6), static_cast<char>(a7), static_cast<char>(a8),
                         static_cast<char>(a9), static_cast<char>(a10), static_cast<char>(a11),
                         static_cast<char>(a12), static_cast<char>(a13), static_cast<char>(a14),
                         static_cast<char>(a15));
  };
  // By the high nibble of the first byte of a pair.
  const __m128i first_high =
      table(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts,
            kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
            kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kTooLarge1000 | kOverlong4);
  // By the low nibble of the first byte.
  constexpr std::uint8_t kLarge = kCarry | kTooLarge | kTooLarge1000;
  const __m128i first_low = table(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry,
                                  kCarry, kCarry | kTooLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge,
                                  kLarge, kLarge, kLarge | kSurrogate, kLarge, kLarge);
  // By the high nibble of the second byte.
  constexpr std::uint8_t kCont = kTooLong | kOverlong2 | kTwoConts;
  const __m128i second_high =
      table(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
            kCont | kOverlong3 | kTooLarge1000 | kOverlong4, kCont | kOverlong3 | kTooLarge,
            kCont | kSurrogate | kTooLarge, kCont | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort,
            kTooShort);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  // Bytes that, as the last one, two or three of the text, start an unfinished sequence.
  const __m128i unfinished_above =
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                    static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  __m128i error = _mm_setzero_si128();
  __m128i prev = _mm_setzero_si128();
  __m128i unfinished = _mm_setzero_si128();
  alignas(16) unsigned char tail[16];
  for (std::size_t i = 0; i < n; i += 16) {
    __m128i in;
    if (n - i >= 16) {
      in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    } else {
      std::memset(tail, 0, sizeof tail);  // ASCII: an unfinished sequence before it fails
      std::memcpy(tail, p + i, n - i);
      in = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
    }
    if (_mm_movemask_epi8(in) == 0) {
      error = _mm_or_si128(error, unfinished);
      unfinished = _mm_setzero_si128();
    } else {
      const __m128i prev1 = _mm_alignr_epi8(in, prev, 15);
      const __m128i a = _mm_shuffle_epi8(first_high, _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble));
      const __m128i b = _mm_shuffle_epi8(first_low, _mm_and_si128(prev1, nibble));
      const __m128i c = _mm_shuffle_epi8(second_high, _mm_and_si128(_mm_srli_epi16(in, 4), nibble));
      const __m128i special = _mm_and_si128(_mm_and_si128(a, b), c);
      const __m128i third = _mm_subs_epu8(_mm_alignr_epi8(in, prev, 14), _mm_set1_epi8(0xE0 - 0x80));
      const __m128i fourth = _mm_subs_epu8(_mm_alignr_epi8(in, prev, 13), _mm_set1_epi8(0x70));
      const __m128i must_continue = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(-128));
      error = _mm_or_si128(error, _mm_xor_si128(must_continue, special));
      unfinished = _mm_subs_epu8(in, unfinished_above);
    }
    prev = in;
  }
  error = _mm_or_si128(error, unfinished);
  return _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) == 0xFFFF;
}

inline bool have_ssse3() {
  static const bool yes = __builtin_cpu_supports("ssse3");
  return yes;
}

}  // namespace simd
#endif

// True when every byte belongs to a well-formed sequence: no overlong forms, no
// surrogates, nothing above U+10FFFF.
inline bool is_valid(std::string_view s) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (s.size() >= 16 && simd::have_ssse3())
    return simd::valid_ssse3(reinterpret_cast<const unsigned char*>(s.data()), s.size());
#endif
  return is_valid_scalar(s);
}

// Appends the encoding of `c` (a scalar value, at most U+10FFFF) to a string of bytes.
template <class S = std::string>
inline void append(S& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace hfm::utf8
