// The reader follows serde_json's choices of message and position for each fault, so
// that texts shown to the user match what callers and their tests expect.
#include <charconv>
#include <cstring>
#include <iterator>
#include <system_error>

#include "foundation/core/ascii.hpp"
#include "foundation/core/utf8.hpp"
#include "foundation/json/json.hpp"
#include "foundation/json/scan.hpp"

namespace hfm::json {

namespace detail {

namespace {

inline bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";

int hex_val(unsigned char c) { return ascii::hex_value(static_cast<char>(c)); }

}  // namespace

[[noreturn]] void throw_failure(std::string message) { throw Failure{std::move(message)}; }

[[noreturn]] void throw_invalid_type(const std::string& unexpected, std::string_view expected) {
  throw_failure("invalid type: " + unexpected + ", expected " + std::string(expected));
}

[[noreturn]] void throw_invalid_value(const std::string& unexpected, std::string_view expected) {
  throw_failure("invalid value: " + unexpected + ", expected " + std::string(expected));
}

std::string expecting_integer(int bits, bool is_signed) {
  return std::string(is_signed ? "i" : "u") + std::to_string(bits);
}

// The value between double quotes with the escapes of a debug rendering.
std::string unexpected_string(std::string_view s) {
  constexpr std::string_view kHex = ascii::kHexLower;
  std::string out = "string \"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = 0;
    switch (c) {
      case '\0':
        out += "\\0";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      cp = c;
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
      cp = static_cast<unsigned char>(s[i + 1]) & 0x3F;
      cp |= 0x80;
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
      continue;
    }
    out += "\\u{";
    bool started = false;
    for (int shift = 4; shift >= 0; shift -= 4) {
      unsigned d = (cp >> shift) & 0xF;
      if (d != 0 || started || shift == 0) {
        out.push_back(kHex[d]);
        started = true;
      }
    }
    out += "}";
  }
  out += "\"";
  return out;
}

std::string unexpected_of(const Number& n) {
  switch (n.kind) {
    case Number::Kind::U64:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::I64:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::F64:
      return "floating point `" + format_double(n.d) + "`";
  }
  return {};
}

std::string unexpected_of(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return v.get_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Int:
      return "integer `" + std::to_string(v.get_int()) + "`";
    case Value::Kind::UInt:
      return "integer `" + std::to_string(v.get_uint()) + "`";
    case Value::Kind::Double:
      return "floating point `" + format_double(v.get_double()) + "`";
    case Value::Kind::BigInt:
      // as_f64() has a result for every BigInt, so the dereference needs no test. The message
      // matches what the same digits give when the reader does not keep big integers.
      return "floating point `" + format_double(*v.as_f64()) + "`";
    case Value::Kind::String:
      return unexpected_string(v.get_string());
    case Value::Kind::Array:
      return "sequence";
    case Value::Kind::Object:
      return "map";
  }
  return {};
}

// ---------------------------------------------------------------- TextReader

void TextReader::fail_at(std::size_t index, const char* desc) {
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

int TextReader::skip_ws() {
  while (i_ < n_ && is_ws(static_cast<unsigned char>(p_[i_]))) ++i_;
  // The cast keeps bytes in 0 to 255, so that a 0xFF byte cannot be taken for the -1 that marks
  // the end.
  return i_ < n_ ? static_cast<unsigned char>(p_[i_]) : -1;
}

void TextReader::fail_eof_value() { fail_peek(kEofValue); }

void TextReader::fail_data(const std::string& msg) { fail_at(i_, msg.c_str()); }

void TextReader::fail_invalid_value(const std::string& unexpected, std::string_view expected) {
  fail_data("invalid value: " + unexpected + ", expected " + std::string(expected));
}

// Reads the scalar it is about to reject, so a malformed one raises its own syntax error first and
// the reported position falls after the value. Where a boolean is expected, `12` gives "integer
// `12`" at column 2. Arrays and objects are named by their opening bracket alone, which stays
// unread.
void TextReader::fail_invalid_type(std::string_view expected) {
  std::string found;
  int c = peek_ws();
  switch (c) {
    case 'n':
      eat();
      parse_ident("ull");
      found = "null";
      break;
    case 't':
      eat();
      parse_ident("rue");
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      parse_ident("alse");
      found = "boolean `false`";
      break;
    case '"': {
      eat();
      std::string s;
      parse_string_raw(s);
      found = unexpected_string(s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        found = unexpected_of(parse_number_raw());
        break;
      }
      if (c < 0) fail_peek(kEofValue);
      fail_peek("expected value");
  }
  fail_data("invalid type: " + found + ", expected " + std::string(expected));
}

// Takes one level from the nesting budget, which bounds how deep the recursion can go. Callers run
// it before eating the opening bracket, so the fault is raised with that bracket still unread.
void TextReader::enter() {
  if (remaining_depth_ == 0) fail_peek("recursion limit exceeded");
  --remaining_depth_;
}

// Expects the first letter to be eaten already. A wrong byte is consumed before the fault is
// raised, so the position counts it. The byte after the word is not examined: `nullx` passes here
// and fails at the next check for a separator or the end.
void TextReader::parse_ident(const char* rest) {
  for (const char* e = rest; *e; ++e) {
    if (i_ >= n_) fail_at(n_, kEofValue);
    char c = p_[i_++];
    if (c != *e) fail_here("expected ident");
  }
}

// Starts just past the opening quote and ends just past the closing one. Plain runs are copied in
// one piece and escapes are decoded between them; `start` marks the first byte not yet copied.
template <class S>
void TextReader::parse_string_raw(S& out) {
  out.clear();
  unsigned high = 0;
  std::size_t start = i_;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(p_);
  for (;;) {
    // `high` collects over all runs of the string. The search may also count bytes past the one it
    // stopped at, which costs at most a needless UTF-8 check.
    i_ += plain_run(s + i_, n_ - i_, high);
    if (i_ >= n_) fail_at(n_, kEofString);
    unsigned char c = s[i_];
    if (c == '"') {
      out.append(p_ + start, i_ - start);
      ++i_;
      // Pure ASCII text skips the check. Testing the decoded text once is enough: an escape adds a
      // whole character, so it cannot complete a raw sequence that was cut short.
      if (high && !utf8::is_valid(out)) {
        fail_here("invalid unicode code point");
      }
      return;
    }
    if (c == '\\') {
      // The run before the backslash has to be stored before the decoded character, or the output
      // would be out of order.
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
            // `i_` never passes `n_` here, so the subtraction cannot wrap. Fewer than four bytes
            // left counts as the end of the text, whatever those bytes are.
            if (n_ - i_ < 4) fail_at(n_, kEofString);
            int a = hex_val(s[i_]), b = hex_val(s[i_ + 1]), c2 = hex_val(s[i_ + 2]), d = hex_val(s[i_ + 3]);
            i_ += 4;
            // A byte that is not a hex digit yields a negative value, and the OR of four ints is
            // negative as soon as one of them is, so one test covers all four.
            if ((a | b | c2 | d) < 0) fail_here("invalid escape");
            return static_cast<std::uint32_t>((a << 12) | (b << 8) | (c2 << 4) | d);
          };
          std::uint32_t cp = hex4();
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail_here("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ >= n_) fail_at(n_, kEofString);
            if (p_[i_] != '\\') {
              // The unexpected byte is consumed first, so that the reported position includes it.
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
      // The next run begins after the escape; with the old `start` the escape's source text would
      // be copied too.
      start = i_;
      continue;
    }
    // The search stops only at a quote, a backslash or a byte below 0x20, and the first two are
    // handled above, so this is a raw control character.
    ++i_;
    fail_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// The template's body is in this source file, so other sources can link only against the string
// types instantiated here. A further type needs its own line.
template void TextReader::parse_string_raw<std::string>(std::string&);
template void TextReader::parse_string_raw<String>(String&);

void TextReader::skip_string_raw() {
  // Same checks as parse_string_raw; the text decodes into a reused scratch buffer.
  parse_string_raw(scratch_);
}

// The caller passes the range from the number's start up to its exponent mark, so digits of the
// exponent do not count.
bool TextReader::nonzero_digits(std::size_t from, std::size_t to) const {
  for (std::size_t k = from; k < to; ++k) {
    if (p_[k] >= '1' && p_[k] <= '9') return true;
  }
  return false;
}

// The caller must have seen '-' or a digit at the cursor. One pass checks the grammar and builds
// the integer; a fraction, an exponent or an overflow sends the whole text through from_chars
// instead. Non-negative integers come back as U64, negative ones as I64, and the rest as F64.
Number TextReader::parse_number_raw() {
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
    // A zero may not be followed by another digit: `01` fails, while `0`, `0.5` and `0e1` pass.
    if (i_ < n_ && is_digit(s[i_])) fail_peek("invalid number");
  } else if (c >= '1' && c <= '9') {
    sig = c - '0';
    // Nineteen digits always fit in 64 bits; only longer runs need the overflow test.
    for (int digits = 1; digits < 19 && i_ < n_ && is_digit(s[i_]); ++digits)
      sig = sig * 10 + (s[i_++] - '0');
    while (i_ < n_ && is_digit(s[i_])) {
      std::uint64_t digit = s[i_] - '0';
      // Tests sig * 10 + digit > UINT64_MAX without computing it. With sig 1844674407370955161 a
      // final 5 still fits, being UINT64_MAX itself, and a final 6 overflows. After that `sig` is
      // abandoned, and the loop goes on only to consume the digits.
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
    // At least one digit must follow the point. `1.` at the end of the text is reported as an
    // early end, `1.x` as an invalid number.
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
    std::int32_t exp = e - '0';
    while (i_ < n_ && is_digit(s[i_])) {
      std::int32_t digit = s[i_++] - '0';
      // The same test for a signed 32-bit exponent: after 214748364 a 7 is accepted and an 8 is
      // not.
      if (exp > (INT32_MAX - digit) / 10) {
        // An exponent beyond 32 bits: an error unless the number is zero or tends to zero.
        if (!negative_exp && nonzero_digits(start, exp_start)) fail_here("number out of range");
        while (i_ < n_ && is_digit(s[i_])) ++i_;
        // Reached by texts such as `0e99999999999` and `1e-99999999999`. The remaining digits are
        // consumed first so the cursor ends after the number, and the sign is kept as -0.0.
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
    if (!negative) {
      num.kind = Number::Kind::U64;
      num.u = sig;
    } else if (sig == 0 || sig > (static_cast<std::uint64_t>(INT64_MAX) + 1)) {
      // `-0` becomes a double because an integer cannot hold a negative zero. A magnitude above
      // 2^63 does not fit in 64 signed bits and becomes a double as well.
      num.kind = Number::Kind::F64;
      num.d = -static_cast<double>(sig);
    } else {
      num.kind = Number::Kind::I64;
      // Negating in unsigned arithmetic avoids signed overflow: for a magnitude of 2^63 the result
      // converts to INT64_MIN, which has no positive counterpart.
      num.i = static_cast<std::int64_t>(0 - sig);
    }
    return num;
  }
  num.kind = Number::Kind::F64;
  double d = 0;
  // from_chars ignores the locale, and the span it gets has already passed the grammar checks
  // above. It reports overflow and underflow with the same error code, hence the scan below.
  auto res = std::from_chars(p_ + start, p_ + i_, d);
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow is an error; underflow reads as zero. Decide by the decimal magnitude.
    std::size_t k = start + (negative ? 1 : 0);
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
        // Stops adding digits once the value reaches nine, so the sum cannot overflow.
        if (exp < 100000000) exp = exp * 10 + (s[k] - '0');
        ++k;
      }
      if (eneg) exp = -exp;
    }
    // `mag` is the power of ten of the first non-zero digit. `123e400` gives 2 + 400 = 402, an
    // overflow and so an error; `0.001e-400` has two leading zeros and gives -3 - 400 = -403,
    // which reads as zero.
    mag = (int_digits > 0 ? int_digits - 1 : -(leading_frac_zeros + 1)) + exp;
    if (seen_nonzero && mag > 0) fail_here("number out of range");
    d = negative ? -0.0 : 0.0;
  }
  num.d = d;
  return num;
}

std::string TextReader::read_string(std::string_view expected) {
  std::string out;
  read_string(expected, out);
  return out;
}

void TextReader::read_string(std::string_view expected, std::string& out) {
  int c = peek_ws();
  if (c < 0) fail_peek(kEofValue);
  if (c != '"') fail_invalid_type(expected);
  eat();
  parse_string_raw(out);
}

bool TextReader::read_bool() {
  int c = peek_ws();
  if (c < 0) fail_peek(kEofValue);
  if (c == 't') {
    eat();
    parse_ident("rue");
    return true;
  }
  if (c == 'f') {
    eat();
    parse_ident("alse");
    return false;
  }
  // Does not return: each path through it ends in a throw, which is why no return statement
  // follows.
  fail_invalid_type("a boolean");
}

Number TextReader::read_number(std::string_view expected) {
  int c = peek_ws();
  if (c < 0) fail_peek(kEofValue);
  if (c == '-' || (c >= '0' && c <= '9')) return parse_number_raw();
  fail_invalid_type(expected);
}

// True means a null was consumed. On false only whitespace has been passed, and the value, or the
// end of the text, is left for the next read to handle.
bool TextReader::read_null_or_value() {
  if (peek_ws() == 'n') {
    eat();
    parse_ident("ull");
    return true;
  }
  return false;
}

// Start with `first` true and call once before each item. False means the closing bracket is next
// but not yet eaten, so the caller must eat it. In `[,1]` the leading comma passes as the start of
// an item and is refused by the value read that follows.
bool TextReader::next_element(bool& first) {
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
  // A closing bracket can be seen here only after a comma, since one without a comma returned at
  // the top.
  if (c == ']') fail_peek("trailing comma");
  if (c < 0) fail_peek(kEofValue);
  return true;
}

// Follows the same protocol as next_element, with the key decoded as well. The caller must call
// object_colon before reading the value. When the result is false, `key` has not been touched.
bool TextReader::next_key(bool& first, std::string& key) {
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

void TextReader::object_colon() {
  int c = peek_ws();
  if (c == ':') {
    eat();
    return;
  }
  if (c < 0) fail_peek(kEofObject);
  fail_peek("expected `:`");
}

// Requires the array to end here and eats the bracket. A further item after a comma is reported as
// trailing characters, a comma directly before the bracket as a trailing comma.
void TextReader::end_seq() {
  int c = peek_ws();
  if (c == ']') {
    eat();
    return;
  }
  if (c == ',') {
    eat();
    if (peek_ws() == ']') fail_peek("trailing comma");
    fail_peek("trailing characters");
  }
  if (c < 0) fail_peek(kEofList);
  fail_peek("trailing characters");
}

void TextReader::end_map() {
  int c = peek_ws();
  if (c == '}') {
    eat();
    return;
  }
  if (c == ',') fail_peek("trailing comma");
  if (c < 0) fail_peek(kEofObject);
  fail_peek("trailing characters");
}

// If the closing brace is next it is eaten first, so a fault about the object as a whole is placed
// after the brace: column 2 for `{}`.
void TextReader::fail_in_map(const std::string& msg) {
  if (peek_ws() == '}') eat();
  fail_data(msg);
}

// Reading a value stops right after it, so `1 2` is refused only by this call.
void TextReader::finish() {
  if (peek_ws() >= 0) fail_peek("trailing characters");
}

// Generic documents: a recursive descent with the same steps as the record readers.
// Containers grow as their items come: reserving ahead (from the sizes seen before)
// takes fewer allocations on a fresh heap but leaves one that later documents read
// more slowly into.
struct ValueParser {
  explicit ValueParser(TextReader& reader, bool keep_integers = false)
      : r(reader), keep_integers_(keep_integers) {}

  TextReader& r;
  const bool keep_integers_;  // an integer beyond 64 bits keeps its digits
  // Items of the open containers, innermost last; each container takes its own exactly.
  std::vector<Value> values_;
  std::vector<Member> members_;

  Value parse() {
    Value v;
    read([&]() -> Value& { return v; });
    return v;
  }

  // Reads the next value into the null that `slot()` yields. Strings and numbers are
  // stored in place; a container is built first and moved in, and only then is the
  // slot looked up, since the stacks below may move while it is read.
  template <class Slot>
  void read(Slot&& slot) {
    int c = r.peek_ws();
    switch (c) {
      case -1:
        // fail_peek throws, so control does not run on into the next case.
        r.fail_peek(kEofValue);
      case 'n':
        // The slot already holds null, so the word only has to be checked.
        r.eat();
        r.parse_ident("ull");
        return;
      case 't':
        r.eat();
        r.parse_ident("rue");
        slot().v_ = true;
        return;
      case 'f':
        r.eat();
        r.parse_ident("alse");
        slot().v_ = false;
        return;
      case '"':
        r.eat();
        r.parse_string_raw(slot().v_.template emplace<String>());
        return;
      case '[': {
        Array items = array();
        slot().v_ = std::move(items);
        return;
      }
      case '{': {
        Object o = object();
        slot().v_ = std::move(o);
        return;
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          const std::size_t start = r.i_;
          Number n = r.parse_number_raw();
          // F64 with neither point nor exponent means an integer that did not fit.
          // 18446744073709551616 keeps its text, sign included if it has one; `1e30` stays a
          // double, and so does `-0`, which the zero test excludes. An integer beyond the range of
          // a double has already failed in parse_number_raw.
          if (keep_integers_ && n.kind == Number::Kind::F64 && n.d != 0 &&
              std::string_view(r.p_ + start, r.i_ - start).find_first_of(".eE") == std::string_view::npos) {
            slot().v_.template emplace<IntegerText>(IntegerText{String(r.p_ + start, r.i_ - start)});
            return;
          }
          switch (n.kind) {
            case Number::Kind::U64:
              slot().set_unsigned(n.u);
              return;
            case Number::Kind::I64:
              slot().v_ = n.i;
              return;
            case Number::Kind::F64:
              slot().v_ = n.d;
              return;
          }
        }
        r.fail_peek("expected value");
    }
  }

  Array array() {
    r.enter();
    r.eat();
    std::vector<Value>& stack = values_;
    // Items from `base` on belong to this array. For `[1,[2,3]]` the inner array starts at base 2,
    // above the 1 and the outer array's blank slot, and cuts the stack back to 2 before it is
    // moved into that slot.
    const std::size_t base = stack.size();
    bool first = true;
    while (r.next_element(first)) {
      stack.emplace_back();
      read([&]() -> Value& { return stack.back(); });
    }
    r.leave();
    r.eat();
    Array items(std::make_move_iterator(stack.begin() + static_cast<std::ptrdiff_t>(base)),
                std::make_move_iterator(stack.end()));
    // Drops the moved-from items but keeps the stack's capacity for the containers that follow.
    stack.resize(base);
    return items;
  }

  Object object() {
    r.enter();
    r.eat();
    std::vector<Member>& stack = members_;
    const std::size_t base = stack.size();
    bool first = true;
    for (;;) {
      stack.emplace_back();  // the key is read in place
      if (!r.next_key(first, stack.back().key)) {
        // The closing brace was found instead of a key, so the blank member pushed for it has to
        // go, or the object would gain an empty key.
        stack.pop_back();
        break;
      }
      r.object_colon();
      read([&]() -> Value& { return stack.back().value; });
    }
    r.leave();
    r.eat();
    // Members arrive in text order and may repeat; `{"b":1,"a":2,"b":3}` becomes a:2, b:3. The
    // span points into the stack, so this must come before the resize.
    Object o = Object::take_unsorted(std::span<Member>(stack.data() + base, stack.size() - base));
    stack.resize(base);
    return o;
  }

  // Applies the same grammar, string, number and depth checks as read() but builds no values, so a
  // skipped value can still fail.
  void skip() {
    int c = r.peek_ws();
    switch (c) {
      case -1:
        r.fail_peek(kEofValue);
      case 'n':
        r.eat();
        r.parse_ident("ull");
        return;
      case 't':
        r.eat();
        r.parse_ident("rue");
        return;
      case 'f':
        r.eat();
        r.parse_ident("alse");
        return;
      case '"':
        r.eat();
        r.skip_string_raw();
        return;
      case '[': {
        r.enter();
        r.eat();
        bool first = true;
        while (r.next_element(first)) skip();
        r.leave();
        r.eat();
        return;
      }
      case '{': {
        r.enter();
        r.eat();
        bool first = true;
        // The nested skip() overwrites the same scratch buffer, which does no harm because the key
        // is not used after this point.
        while (r.next_key(first, r.scratch_)) {
          r.object_colon();
          skip();
        }
        r.leave();
        r.eat();
        return;
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          (void)r.parse_number_raw();
          return;
        }
        r.fail_peek("expected value");
    }
  }
};

Value TextReader::read_value(bool keep_integers) {
  arena::ReadScope scope;
  return ValueParser(*this, keep_integers).parse();
}

void TextReader::skip_value() { ValueParser(*this).skip(); }

}  // namespace detail

namespace {
// Turns the reader's exceptions into a Result. finish() has to run inside the try block, since
// trailing text also throws. Only Failure is caught; other exceptions pass through.
Result<Value> parse_text(const char* data, std::size_t size, bool keep_integers = false) {
  detail::TextReader r(data, size);
  try {
    Value v = r.read_value(keep_integers);
    r.finish();
    return v;
  } catch (detail::Failure& f) {
    return err(std::move(f.message));
  }
}
}  // namespace

Result<Value> json_value_from_str(std::string_view text) { return parse_text(text.data(), text.size()); }

Result<Value> json_value_from_str_keeping_integers(std::string_view text) {
  return parse_text(text.data(), text.size(), true);
}

Result<Value> json_value_from_slice(std::span<const std::uint8_t> bytes) {
  return parse_text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Result<Value> json_value_from_slice(std::span<const std::byte> bytes) {
  return parse_text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace hfm::json
