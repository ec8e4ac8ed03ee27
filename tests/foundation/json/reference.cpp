// The generic reader and the writers as they stood before the 16-byte string scan and
// the pointer-based output, kept verbatim (less the record entry points) to cross-check
// the current ones on random documents and texts.
#include "reference.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "foundation/core/ascii.hpp"
#include "foundation/core/utf8.hpp"

namespace hfm::json::reference {

namespace {

using detail::Number;
using detail::throw_failure;

// Declared early because compact_value calls both and stands before their bodies.
void old_append_quoted(std::string& out, std::string_view s);
void old_append_double(std::string& out, double d);

// Only the four whitespace bytes of JSON count; isspace would also let form feed and vertical tab
// through.
inline bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";

// hex4 relies on a negative result for a byte that is not a hex digit.
int hex_val(unsigned char c) { return ascii::hex_value(static_cast<char>(c)); }

// Word-at-a-time test for a quote, a backslash or a control byte among 8 bytes.
inline bool word_is_plain(std::uint64_t w) {
  constexpr std::uint64_t k01 = 0x0101010101010101ULL;
  constexpr std::uint64_t k80 = 0x8080808080808080ULL;
  // The XOR turns a matching byte into zero, and (x - 1) & ~x then sets that byte's top bit: a
  // quote gives 0x00, then 0xFF, while 'a' gives 0x43, then 0x42 & 0xBC = 0. A borrow can only
  // start at a byte that is itself a hit, so a plain word is not misjudged.
  std::uint64_t q = w ^ (k01 * '"');
  std::uint64_t b = w ^ (k01 * '\\');
  std::uint64_t special = ((q - k01) & ~q) | ((b - k01) & ~b) | ((w - k01 * 0x20) & ~w);
  return (special & k80) == 0;
}

// Must mark the same bytes as word_is_plain: a byte that the word test let through would be copied
// raw into the string, whatever this table says.
constexpr std::array<bool, 256> make_special() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}
constexpr std::array<bool, 256> kSpecial = make_special();

// A cursor over text that it does not own, so the text must outlive it. Bounds come from the size,
// and no terminating NUL is needed. Errors leave by exception, which is why the methods return no
// status and a Reader is not used again after a failure.
class Reader {
 public:
  Reader(const char* data, std::size_t size) : p_(data), n_(size) {}
  int peek_ws();
  // Has no bounds check: call it only after peek_ws has returned a byte.
  void eat() { ++i_; }
  void enter();
  void leave() { ++remaining_depth_; }
  bool next_element(bool& first);
  bool next_key(bool& first, std::string& key);
  void object_colon();
  void finish();
  [[noreturn]] void fail_at(std::size_t index, const char* desc);
  // Blames the byte under the cursor, not yet consumed, hence the + 1, held to the end of the
  // text. In "[1 2]" the cursor is at index 3 when the comma is missed, and the message says
  // column 4. fail_here is for a byte already consumed.
  [[noreturn]] void fail_peek(const char* desc) { fail_at(i_ + 1 > n_ ? n_ : i_ + 1, desc); }
  [[noreturn]] void fail_here(const char* desc) { fail_at(i_, desc); }
  void parse_ident(const char* rest);
  void parse_string_raw(std::string& out);
  Number parse_number_raw();
  bool nonzero_digits(std::size_t from, std::size_t to) const;

 private:
  const char* p_;
  std::size_t n_;
  std::size_t i_ = 0;
  int remaining_depth_ = kMaxDepth;
};

void Reader::fail_at(std::size_t index, const char* desc) {
  std::size_t line = 1;
  std::size_t start_of_line = 0;
  for (std::size_t k = 0; k < index; ++k) {
    if (p_[k] == '\n') {
      ++line;
      start_of_line = k + 1;
    }
  }
  throw_failure(std::string(desc) + " at line " + std::to_string(line) + " column " +
                std::to_string(index - start_of_line));
}

int Reader::peek_ws() {
  while (i_ < n_ && is_ws(static_cast<unsigned char>(p_[i_]))) ++i_;
  // The unsigned cast keeps byte 0xFF apart from -1, the mark for the end. The byte found is not
  // consumed.
  return i_ < n_ ? static_cast<unsigned char>(p_[i_]) : -1;
}

// Runs before the bracket is eaten, so that fail_peek points at the bracket. Testing before the
// decrement allows exactly kMaxDepth open containers, which also bounds the recursion of
// ValueParser.
void Reader::enter() {
  if (remaining_depth_ == 0) fail_peek("recursion limit exceeded");
  --remaining_depth_;
}

// The caller has eaten the first letter. What follows the word is not looked at: in "nullx" the x
// is left for the next step, which refuses it.
void Reader::parse_ident(const char* rest) {
  for (const char* e = rest; *e; ++e) {
    if (i_ >= n_) fail_at(n_, kEofValue);
    char c = p_[i_++];
    if (c != *e) fail_here("expected ident");
  }
}

// Starts just past the opening quote and ends just past the closing one. Unescaped runs are copied
// in one piece: start marks the first byte not yet copied, and each escape flushes the run before
// it.
void Reader::parse_string_raw(std::string& out) {
  out.clear();
  // Collects the top bits of the raw bytes, so that a pure ASCII string skips the UTF-8 check at
  // the end.
  unsigned char high = 0;
  std::size_t start = i_;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(p_);
  for (;;) {
    while (i_ + 8 <= n_) {
      std::uint64_t w;
      std::memcpy(&w, s + i_, 8);
      if (!word_is_plain(w)) break;
      high |= static_cast<unsigned char>((w & 0x8080808080808080ULL) != 0);
      i_ += 8;
    }
    // Handles the tail shorter than a word and finds the exact place of the special byte in a word
    // that the test above rejected.
    while (i_ < n_ && !kSpecial[s[i_]]) {
      high |= s[i_] & 0x80;
      ++i_;
    }
    if (i_ >= n_) fail_at(n_, kEofString);
    unsigned char c = s[i_];
    if (c == '"') {
      out.append(p_ + start, i_ - start);
      ++i_;
      // The check covers the whole decoded string, so a bad byte is reported at the closing quote
      // and not where it stands.
      if (high && !utf8::is_valid_scalar(out)) {
        fail_here("invalid unicode code point");
      }
      return;
    }
    if (c == '\\') {
      out.append(p_ + start, i_ - start);
      ++i_;
      if (i_ >= n_) fail_at(n_, kEofString);
      char e = p_[i_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          auto hex4 = [&]() -> std::uint32_t {
            if (n_ - i_ < 4) fail_at(n_, kEofString);
            int a = hex_val(s[i_]), b = hex_val(s[i_ + 1]), c2 = hex_val(s[i_ + 2]), d = hex_val(s[i_ + 3]);
            // Advancing before the check puts the reported column on the last of the four digits.
            // One negative value makes the OR negative, so a single test covers all four.
            i_ += 4;
            if ((a | b | c2 | d) < 0) fail_here("invalid escape");
            return static_cast<std::uint32_t>((a << 12) | (b << 8) | (c2 << 4) | d);
          };
          std::uint32_t cp = hex4();
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail_here("lone leading surrogate in hex escape");
          // A high surrogate must be followed at once by an escaped low one. The cursor steps over
          // a wrong byte before failing, so the message names that byte.
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ >= n_) fail_at(n_, kEofString);
            if (p_[i_] != '\\') {
              ++i_;
              fail_here("unexpected end of hex escape");
            }
            ++i_;
            if (i_ >= n_) fail_at(n_, kEofString);
            if (p_[i_] != 'u') {
              ++i_;
              fail_here("unexpected end of hex escape");
            }
            ++i_;
            std::uint32_t lo = hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) fail_here("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          utf8::append(out, static_cast<char32_t>(cp));
          break;
        }
        default:
          fail_here("invalid escape");
      }
      start = i_;
      continue;
    }
    ++i_;
    fail_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// The range may hold a sign and a point; they are passed over because only '1' to '9' count.
bool Reader::nonzero_digits(std::size_t from, std::size_t to) const {
  for (std::size_t k = from; k < to; ++k) {
    if (p_[k] >= '1' && p_[k] <= '9') return true;
  }
  return false;
}

// Expects the cursor on '-' or a digit. Checks the grammar while gathering an integer: what fits
// comes back as U64, or I64 when negative, and the rest is converted again from the text as a
// double.
Number Reader::parse_number_raw() {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(p_);
  std::size_t start = i_;
  bool negative = false;
  if (s[i_] == '-') {
    negative = true;
    ++i_;
  }
  if (i_ >= n_) fail_at(n_, kEofValue);
  unsigned char c = s[i_++];
  std::uint64_t sig = 0;
  bool overflow = false;
  if (c == '0') {
    // A zero may not be followed by another digit, so "01" is refused.
    if (i_ < n_ && is_digit(s[i_])) fail_peek("invalid number");
  } else if (c >= '1' && c <= '9') {
    sig = c - '0';
    while (i_ < n_ && is_digit(s[i_])) {
      std::uint64_t digit = s[i_] - '0';
      // Tests before multiplying, so sig cannot wrap: 18446744073709551615 still fits, and a last
      // digit of 6 would set overflow. The digits after that are still consumed, because
      // from_chars needs the whole number.
      if (!overflow && (sig > (UINT64_MAX - digit) / 10)) overflow = true;
      if (!overflow) sig = sig * 10 + digit;
      ++i_;
    }
  } else {
    fail_here("invalid number");
  }
  bool is_float = overflow;
  if (i_ < n_ && s[i_] == '.') {
    is_float = true;
    ++i_;
    std::size_t digits = 0;
    while (i_ < n_ && is_digit(s[i_])) {
      ++i_;
      ++digits;
    }
    if (digits == 0) {
      if (i_ < n_) fail_peek("invalid number");
      fail_peek(kEofValue);
    }
  }
  if (i_ < n_ && (s[i_] == 'e' || s[i_] == 'E')) {
    is_float = true;
    std::size_t exp_start = i_;
    ++i_;
    bool negative_exp = false;
    if (i_ < n_ && (s[i_] == '+' || s[i_] == '-')) negative_exp = s[i_++] == '-';
    if (i_ >= n_) fail_at(n_, kEofValue);
    unsigned char e = s[i_++];
    if (!is_digit(e)) fail_here("invalid number");
    // exp serves only to notice an exponent past 32 bits; the value itself comes from from_chars.
    std::int32_t exp = e - '0';
    while (i_ < n_ && is_digit(s[i_])) {
      std::int32_t digit = s[i_++] - '0';
      if (exp > (INT32_MAX - digit) / 10) {
        // An exponent beyond 32 bits: an error unless the number is zero or tends to zero.
        if (!negative_exp && nonzero_digits(start, exp_start)) fail_here("number out of range");
        while (i_ < n_ && is_digit(s[i_])) ++i_;
        Number zero{};
        zero.kind = Number::Kind::F64;
        zero.d = negative ? -0.0 : 0.0;
        return zero;
      }
      exp = exp * 10 + digit;
    }
  }
  Number num{};
  if (!is_float) {
    // "-0" becomes a double because no integer can keep its sign. -9223372036854775808 still fits
    // I64; one further down becomes a double.
    if (!negative) {
      num.kind = Number::Kind::U64;
      num.u = sig;
    } else if (sig == 0 || sig > (static_cast<std::uint64_t>(INT64_MAX) + 1)) {
      num.kind = Number::Kind::F64;
      num.d = -static_cast<double>(sig);
    } else {
      num.kind = Number::Kind::I64;
      // Negating in unsigned arithmetic avoids the signed overflow that the smallest 64-bit value
      // would cause.
      num.i = static_cast<std::int64_t>(0 - sig);
    }
    return num;
  }
  num.kind = Number::Kind::F64;
  double d = 0;
  auto res = std::from_chars(p_ + start, p_ + i_, d);
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow is an error; underflow reads as zero. Decide by the decimal magnitude.
    std::size_t k = start + (negative ? 1 : 0);
    // mag is the decimal exponent of the first nonzero digit. 123e400 gives 2 + 400 = 402, an
    // overflow; 0.001e-400 gives -3 - 400 = -403, which reads as zero.
    long long mag = 0;
    bool seen_nonzero = false;
    long long int_digits = 0;
    long long leading_frac_zeros = 0;
    while (k < i_ && is_digit(s[k])) {
      if (s[k] != '0') seen_nonzero = true;
      if (seen_nonzero) ++int_digits;
      ++k;
    }
    if (k < i_ && s[k] == '.') {
      ++k;
      while (k < i_ && is_digit(s[k])) {
        if (!seen_nonzero) {
          if (s[k] != '0') {
            seen_nonzero = true;
          } else {
            ++leading_frac_zeros;
          }
        }
        ++k;
      }
    }
    long long exp = 0;
    if (k < i_ && (s[k] == 'e' || s[k] == 'E')) {
      ++k;
      bool eneg = false;
      if (s[k] == '+' || s[k] == '-') eneg = s[k++] == '-';
      while (k < i_) {
        // Digits are dropped once exp has reached 100000000, which keeps it from overflowing; the
        // sum is only compared with zero.
        if (exp < 100000000) exp = exp * 10 + (s[k] - '0');
        ++k;
      }
      if (eneg) exp = -exp;
    }
    mag = (int_digits > 0 ? int_digits - 1 : -(leading_frac_zeros + 1)) + exp;
    if (seen_nonzero && mag > 0) fail_here("number out of range");
    d = negative ? -0.0 : 0.0;
  }
  num.d = d;
  return num;
}

// The caller sets first to true for each array. On true the cursor is on the next element; on
// false it is on the ']', which the caller must eat. For "[,1]" this returns true on the comma,
// and parse then refuses it with "expected value".
bool Reader::next_element(bool& first) {
  int c = peek_ws();
  if (c == ']') return false;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) fail_peek("expected `,` or `]`");
    first = false;
  } else {
    fail_peek(kEofList);
  }
  // Reached with ']' only after a comma, since a bracket seen earlier has already returned false.
  if (c == ']') fail_peek("trailing comma");
  if (c < 0) fail_peek(kEofValue);
  return true;
}

// Follows the pattern of next_element but also reads the key, leaving the cursor past its closing
// quote. object_colon must come next.
bool Reader::next_key(bool& first, std::string& key) {
  int c = peek_ws();
  if (c == '}') return false;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) fail_peek("expected `,` or `}`");
    first = false;
  } else {
    fail_peek(kEofObject);
  }
  if (c == '"') {
    eat();
    parse_string_raw(key);
    return true;
  }
  if (c == '}') fail_peek("trailing comma");
  if (c < 0) fail_peek(kEofValue);
  fail_peek("key must be a string");
}

void Reader::object_colon() {
  int c = peek_ws();
  if (c == ':') {
    eat();
    return;
  }
  if (c < 0) fail_peek(kEofObject);
  fail_peek("expected `:`");
}

// Without this call, text after a complete value, as in "1 2", would be accepted.
void Reader::finish() {
  if (peek_ws() >= 0) fail_peek("trailing characters");
}

struct ValueParser {
  Reader& r;

  // Reads one value by recursive descent and leaves the cursor right behind it; whitespace after
  // it is skipped by whoever looks next.
  Value parse() {
    int c = r.peek_ws();
    switch (c) {
      case -1:
        r.fail_peek(kEofValue);
      case 'n':
        r.eat();
        r.parse_ident("ull");
        return Value();
      case 't':
        r.eat();
        r.parse_ident("rue");
        return Value(true);
      case 'f':
        r.eat();
        r.parse_ident("alse");
        return Value(false);
      case '"': {
        r.eat();
        std::string s;
        r.parse_string_raw(s);
        return Value(std::move(s));
      }
      case '[': {
        r.enter();
        r.eat();
        Array items;
        bool first = true;
        while (r.next_element(first)) items.push_back(parse());
        // Gives the level back, so the limit is on nesting and not on the number of containers.
        // The eat that follows consumes the bracket at which next_element stopped.
        r.leave();
        r.eat();
        return Value(std::move(items));
      }
      case '{': {
        r.enter();
        r.eat();
        std::vector<Member> members;
        bool first = true;
        std::string key;
        while (r.next_key(first, key)) {
          r.object_colon();
          // Braces evaluate left to right, so the key is moved out before parse runs. Reusing it
          // is fine: nested objects have their own key, and parse_string_raw clears this one
          // first.
          members.push_back(Member{std::move(key), parse()});
        }
        r.leave();
        r.eat();
        return Value(Object::from_unsorted(std::move(members)));
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          Number n = r.parse_number_raw();
          switch (n.kind) {
            case Number::Kind::U64:
              return Value(static_cast<unsigned long long>(n.u));
            case Number::Kind::I64:
              return Value(static_cast<long long>(n.i));
            case Number::Kind::F64:
              return Value(n.d);
          }
        }
        r.fail_peek("expected value");
    }
  }
};

constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}
constexpr std::array<char, 256> kEscape = make_escape_table();

// to_chars writes no plus sign and no leading zeros, hence "1e21". The exponent of a double takes
// at most four characters, as in -324.
void append_exponent(std::string& out, int e) {
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, e);
  out.append(buf, r.ptr);
}

void append_int(std::string& out, std::int64_t i) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

void append_uint(std::string& out, std::uint64_t u) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out.append(buf, r.ptr);
}

// Writes without whitespace and recurses into containers, with members in the order the object
// iterates them.
void compact_value(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      out.append("null", 4);
      return;
    case Value::Kind::Bool:
      if (v.get_bool()) {
        out.append("true", 4);
      } else {
        out.append("false", 5);
      }
      return;
    case Value::Kind::Int:
      append_int(out, v.get_int());
      return;
    case Value::Kind::UInt:
      append_uint(out, v.get_uint());
      return;
    case Value::Kind::Double:
      old_append_double(out, v.get_double());
      return;
    case Value::Kind::BigInt:  // never made by the default reader
      out.append(v.as_integer_text()->digits.data(), v.as_integer_text()->digits.size());
      return;
    case Value::Kind::String:
      old_append_quoted(out, v.get_string());
      return;
    case Value::Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const Value& e : v.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        compact_value(out, e);
      }
      out.push_back(']');
      return;
    }
    case Value::Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const Member& m : v.get_object()) {
        if (!first) out.push_back(',');
        first = false;
        old_append_quoted(out, m.key);
        out.push_back(':');
        compact_value(out, m.value);
      }
      out.push_back('}');
      return;
    }
  }
}

// True when one of the eight bytes of `w` needs an escape: below 0x20, '"' or '\\'.
// Exact as a yes/no answer (the borrow-free forms), so a clean word is copied unseen.
constexpr bool word_needs_escape(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w;
  // Clearing with ~ is what lets bytes from 0x80 up pass: 0xA2 gives 0x80, then 0x7F & 0x7F, with
  // the top bit clear.
  const std::uint64_t q = w ^ (kOnes * '"');
  const std::uint64_t b = w ^ (kOnes * '\\');
  return ((below_space | ((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHigh) != 0;
}

void old_append_quoted(std::string& out, std::string_view s) {
  constexpr std::string_view kHex = ascii::kHexLower;
  out.push_back('"');
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (!word_needs_escape(w)) {
        i += 8;
        continue;
      }
    }
    // Scans at most eight bytes singly, then returns to the word test, so one escape does not slow
    // down the rest of a long string. start is left alone by clean words, and a run across many of
    // them is appended once.
    const std::size_t stop = std::min(n, i + 8);
    for (; i < stop; ++i) {
      const char e = kEscape[static_cast<unsigned char>(p[i])];
      if (e == 0) continue;
      out.append(p + start, i - start);
      out.push_back('\\');
      out.push_back(e);
      if (e == 'u') {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        out.append("00", 2);
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
      }
      start = i + 1;
    }
  }
  out.append(p + start, n - start);
  out.push_back('"');
}

// Shortest round-trip digits (from to_chars), laid out the way ryu's pretty printer
// does: plain decimal with ".0" for whole values while the decimal exponent is within
// 16 digits, "0.000ddd" down to four leading zeros, exponent form ("1e21", "1.5e-7") beyond.
void old_append_double(std::string& out, double d) {
  // JSON has no form for infinity or NaN.
  if (!std::isfinite(d)) {
    out.append("null", 4);
    return;
  }
  // signbit also catches -0.0, which d < 0 would miss. The digits below are taken from the
  // absolute value.
  if (std::signbit(d)) out.push_back('-');
  if (d == 0) {
    out.append("0.0", 3);
    return;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
  // buf holds "D[.DDD]e(+|-)XX".
  char digits[24];
  int length = 0;
  const char* q = buf;
  for (; q < r.ptr && *q != 'e'; ++q) {
    if (*q != '.') digits[length++] = *q;
  }
  int sci_exp = 0;
  // from_chars rejects a leading plus, so it is stepped over.
  std::from_chars(q + 1 + (q[1] == '+' ? 1 : 0), r.ptr, sci_exp);
  int kk = sci_exp + 1;  // 10^(kk-1) <= |d| < 10^kk
  int k = kk - length;
  // Whole values: 100 has the digit "1", kk = 3 and k = 2, giving "1", "00", ".0". With 123.456,
  // kk = 3 and k = -3, so the point falls inside the digits. 0.000123 has kk = -3, giving "0.",
  // "000", "123".
  if (k >= 0 && kk <= 16) {
    out.append(digits, static_cast<std::size_t>(length));
    out.append(static_cast<std::size_t>(k), '0');
    out.append(".0", 2);
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits + kk, static_cast<std::size_t>(length - kk));
  } else if (kk > -5 && kk <= 0) {
    out.append("0.", 2);
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, static_cast<std::size_t>(length));
  } else if (length == 1) {
    out.push_back(digits[0]);
    out.push_back('e');
    append_exponent(out, kk - 1);
  } else {
    out.push_back(digits[0]);
    out.push_back('.');
    out.append(digits + 1, static_cast<std::size_t>(length - 1));
    out.push_back('e');
    append_exponent(out, kk - 1);
  }
}

// The pretty form of the earlier Writer, for documents.
void pretty_value(std::string& out, const Value& v, std::size_t depth) {
  auto newline_indent = [&](std::size_t d) {
    out.push_back('\n');
    out.append(d * 2, ' ');
  };
  switch (v.kind()) {
    case Value::Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const Value& e : v.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        newline_indent(depth + 1);
        pretty_value(out, e, depth + 1);
      }
      // first is still true for an empty container, which therefore stays "[]" with no line break.
      if (!first) newline_indent(depth);
      out.push_back(']');
      return;
    }
    case Value::Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const Member& m : v.get_object()) {
        if (!first) out.push_back(',');
        first = false;
        newline_indent(depth + 1);
        old_append_quoted(out, m.key);
        out.append(": ", 2);
        pretty_value(out, m.value, depth + 1);
      }
      if (!first) newline_indent(depth);
      out.push_back('}');
      return;
    }
    default:
      // Only scalars get here, and they look the same in both forms.
      compact_value(out, v);
  }
}

}  // namespace

// Turns the Failure that the parser throws into an error result; other exceptions, such as running
// out of memory, pass through.
Result<Value> read(std::string_view text) {
  Reader r(text.data(), text.size());
  try {
    Value v = ValueParser{r}.parse();
    r.finish();
    return v;
  } catch (detail::Failure& f) {
    return err(std::move(f.message));
  }
}

std::string compact(const Value& value) {
  std::string out;
  compact_value(out, value);
  return out;
}

std::string pretty(const Value& value) {
  std::string out;
  pretty_value(out, value, 0);
  return out;
}

// Makes the quoting reachable from outside, since old_append_quoted has internal linkage.
void append_quoted(std::string& out, std::string_view s) { old_append_quoted(out, s); }

}  // namespace hfm::json::reference
