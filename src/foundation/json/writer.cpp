#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "foundation/core/ascii.hpp"
#include "foundation/json/json.hpp"
#include "foundation/json/scan.hpp"

namespace hfm::json {

namespace {

// A text that grows past Writer::kLargeText takes, in one step, the room of the last large
// text written on this thread and a little more: regrowing a large string copies it
// and faults in fresh pages each time. Room left mostly unused is given back.
thread_local std::size_t last_large_output = 0;

bool reserve_large(std::string& s, std::size_t need) {
  const std::size_t room = last_large_output + last_large_output / 8;
  if (need < Writer::kLargeText || room <= need || room <= s.capacity()) return false;
  s.reserve(room);
#if defined(MADV_HUGEPAGE)
  // Fresh room of many MiB faults in page by page; large pages take a 512th of the faults.
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(s.data());
  const std::uintptr_t from = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t to = (start + s.capacity()) & ~(kHuge - 1);
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
  return true;
}

void end_large(std::string& s, bool reserved) {
  if (s.size() >= Writer::kLargeText) last_large_output = s.size();
  if (reserved && s.size() < s.capacity() / 2) s.shrink_to_fit();
}

// 0: copied as is; otherwise the letter after the backslash ('u' for \u00XX).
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

// Output cursor over a std::string that is kept longer than its contents while one
// call writes, so that pieces are stored through a pointer; finish() trims it to what
// was written. Growth steps double from 64 bytes to 64 KiB (the string's own capacity
// doubling keeps the copies linear).
class Out {
 public:
  explicit Out(std::string& s) : s_(s), p_(s.data() + s.size()), end_(p_) {}
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  // Room for n more bytes at the cursor.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
    return p_;
  }
  void commit(char* to) { p_ = to; }
  void put(char c) {
    room(1);
    *p_++ = c;
  }
  void put(const char* data, std::size_t n) {
    char* d = room(n);
    std::memcpy(d, data, n);
    p_ = d + n;
  }
  void finish() {
    s_.resize(static_cast<std::size_t>(p_ - s_.data()));
    end_large(s_, reserved_);
  }

 private:
  void grow(std::size_t n) {
    const auto used = static_cast<std::size_t>(p_ - s_.data());
    chunk_ = std::max(n, std::min(chunk_ * 2, kMaxChunk));
    if (used + chunk_ > s_.capacity() && reserve_large(s_, used + chunk_)) reserved_ = true;
#if defined(__cpp_lib_string_resize_and_overwrite)
    // The new bytes are left as they are: everything up to the cursor is written, the
    // rest is cut by finish().
    s_.resize_and_overwrite(used + chunk_, [](char*, std::size_t size) { return size; });
#else
    s_.resize(used + chunk_);
#endif
    p_ = s_.data() + used;
    end_ = s_.data() + s_.size();
  }
  std::string& s_;
  static constexpr std::size_t kMaxChunk = 64 * 1024;
  std::size_t chunk_ = 32;
  bool reserved_ = false;
  char* p_;
  char* end_;
};

// Writes the quoted, escaped form of s; plain runs are found 16 bytes at a time and
// copied whole.
void quote(Out& out, std::string_view s) {
  constexpr std::string_view kHex = ascii::kHexLower;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size();
  char* d = out.room(n + 2);
  *d++ = '"';
  for (;;) {
    unsigned high = 0;
    const std::size_t k = detail::plain_run(p, n, high);
    std::memcpy(d, p, k);
    d += k;
    if (k == n) break;
    const unsigned char c = p[k];
    const char e = kEscape[c];
    p += k + 1;
    n -= k + 1;
    out.commit(d);
    d = out.room(6 + n + 1);  // this escape, the rest unescaped, the closing quote
    *d++ = '\\';
    *d++ = e;
    if (e == 'u') {
      *d++ = '0';
      *d++ = '0';
      *d++ = kHex[c >> 4];
      *d++ = kHex[c & 0xF];
    }
  }
  *d++ = '"';
  out.commit(d);
}

// Strings of the document: most are keys and words shorter than 16 bytes. A libstdc++
// string always owns at least 16 readable bytes (its local buffer, or a heap block of
// capacity 16 or more), so a short one is tested and copied as one 16-byte block.
template <class Alloc>
void quote(Out& out, const std::basic_string<char, std::char_traits<char>, Alloc>& s) {
#if defined(__SSE2__) && defined(__GLIBCXX__)
  const std::size_t n = s.size();
  if (n < 16 && s.capacity() >= 15) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data()));
    const __m128i control = _mm_set1_epi8(0x1F);
    const __m128i hit = _mm_or_si128(
        _mm_cmpeq_epi8(_mm_max_epu8(v, control), control),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)) & ((1u << n) - 1);
    if (mask == 0) {
      char* d = out.room(16 + 2);
      *d = '"';
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 1), v);
      d[n + 1] = '"';
      out.commit(d + n + 2);
      return;
    }
  }
#endif
  quote(out, std::string_view(s));
}

template <class Int>
void put_int(Out& out, Int i) {
  char* d = out.room(24);
  out.commit(std::to_chars(d, d + 24, i).ptr);
}

// Shortest round-trip digits (from to_chars), laid out the way ryu's pretty printer
// does: plain decimal with ".0" for whole values while the decimal exponent is within
// 16 digits, "0.000ddd" down to four leading zeros, exponent form ("1e21", "1.5e-7") beyond.
// Writes at most 32 bytes at d; returns the end.
char* format_double_at(char* d, double x) {
  if (!std::isfinite(x)) return std::copy_n("null", 4, d);
  if (std::signbit(x)) *d++ = '-';
  if (x == 0) return std::copy_n("0.0", 3, d);
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  // buf holds "D[.DDD]e(+|-)XX".
  char digits[24];
  int length = 0;
  const char* q = buf;
  for (; q < r.ptr && *q != 'e'; ++q) {
    if (*q != '.') digits[length++] = *q;
  }
  int sci_exp = 0;
  std::from_chars(q + 1 + (q[1] == '+' ? 1 : 0), r.ptr, sci_exp);
  const int kk = sci_exp + 1;  // 10^(kk-1) <= |x| < 10^kk
  const int k = kk - length;
  if (k >= 0 && kk <= 16) {
    d = std::copy_n(digits, length, d);
    d = std::fill_n(d, k, '0');
    return std::copy_n(".0", 2, d);
  }
  if (kk > 0 && kk <= 16) {
    d = std::copy_n(digits, kk, d);
    *d++ = '.';
    return std::copy_n(digits + kk, length - kk, d);
  }
  if (kk > -5 && kk <= 0) {
    d = std::copy_n("0.", 2, d);
    d = std::fill_n(d, -kk, '0');
    return std::copy_n(digits, length, d);
  }
  *d++ = digits[0];
  if (length > 1) {
    *d++ = '.';
    d = std::copy_n(digits + 1, length - 1, d);
  }
  *d++ = 'e';
  return std::to_chars(d, d + 8, kk - 1).ptr;
}

// Asks for the heap block of a value a few steps ahead: writing a large document is
// bound by the wait for each string's and container's memory.
inline void prefetch(const Value& v) {
  if (const String* s = v.as_string()) {
    __builtin_prefetch(s->data());
  } else if (const Array* a = v.as_array()) {
    __builtin_prefetch(a->data());
  } else if (const Object* o = v.as_object()) {
    if (!o->empty()) __builtin_prefetch(&*o->begin());
  }
}
constexpr std::size_t kAhead = 2;

void compact_value(Out& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      out.put("null", 4);
      return;
    case Value::Kind::Bool:
      if (v.get_bool()) {
        out.put("true", 4);
      } else {
        out.put("false", 5);
      }
      return;
    case Value::Kind::Int:
      put_int(out, v.get_int());
      return;
    case Value::Kind::UInt:
      put_int(out, v.get_uint());
      return;
    case Value::Kind::Double: {
      char* d = out.room(32);
      out.commit(format_double_at(d, v.get_double()));
      return;
    }
    case Value::Kind::String:
      quote(out, v.get_string());
      return;
    case Value::Kind::BigInt: {
      const String& digits = v.as_integer_text()->digits;
      out.put(digits.data(), digits.size());
      return;
    }
    case Value::Kind::Array: {
      out.put('[');
      const Array& a = v.get_array();
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i + kAhead < a.size()) prefetch(a[i + kAhead]);
        if (i != 0) out.put(',');
        compact_value(out, a[i]);
      }
      out.put(']');
      return;
    }
    case Value::Kind::Object: {
      out.put('{');
      const Object& o = v.get_object();
      const auto end = o.end();
      for (auto it = o.begin(); it != end; ++it) {
        if (end - it > static_cast<std::ptrdiff_t>(kAhead)) prefetch(it[kAhead].value);
        if (it != o.begin()) out.put(',');
        quote(out, it->key);
        out.put(':');
        compact_value(out, it->value);
      }
      out.put('}');
      return;
    }
  }
}

void compact_value(std::string& s, const Value& v) {
  Out out(s);
  compact_value(out, v);
  out.finish();
}

template <class Int>
void append_int(std::string& out, Int i) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, i).ptr);
}

}  // namespace

void append_quoted(std::string& s, std::string_view text) {
  unsigned high = 0;
  if (detail::plain_run(reinterpret_cast<const unsigned char*>(text.data()), text.size(), high) ==
      text.size()) {
    s.push_back('"');  // nothing to escape: the common case of the record writer's keys and values
    s.append(text);
    s.push_back('"');
    return;
  }
  Out out(s);
  quote(out, text);
  out.finish();
}

void append_double(std::string& out, double d) {
  char buf[32];
  out.append(buf, format_double_at(buf, d));
}

std::string format_double(double d) {
  std::string out;
  append_double(out, d);
  return out;
}

std::string to_compact(const Value& value) {
  std::string out;
  compact_value(out, value);
  return out;
}

std::string to_pretty(const Value& value) {
  std::string out;
  Writer w(out, true);
  w.value(value);
  return out;
}

namespace {

bool pretty_within(Writer& w, const std::string& out, const Value& v, std::size_t limit) {
  switch (v.kind()) {
    case Value::Kind::Array:
      w.begin_array();
      for (const Value& e : v.get_array()) {
        if (!pretty_within(w, out, e, limit)) return false;
      }
      w.end_array();
      break;
    case Value::Kind::Object:
      w.begin_object();
      for (const Member& m : v.get_object()) {
        w.key(m.key);
        if (!pretty_within(w, out, m.value, limit)) return false;
      }
      w.end_object();
      break;
    default:
      w.value(v);
      break;
  }
  return out.size() <= limit;
}

}  // namespace

std::optional<std::string> to_pretty_within(const Value& value, std::size_t limit) {
  std::string out;
  {
    Writer w(out, true);
    if (!pretty_within(w, out, value, limit)) return std::nullopt;
  }
  return out;
}

// ---------------------------------------------------------------- Writer

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(has_items_.size() * 2, ' ');
}

Writer::~Writer() { end_large(out_, reserved_); }

void Writer::check_room() {
  next_check_ = SIZE_MAX;
  reserved_ = reserve_large(out_, out_.size() + 1);
}

void Writer::before_value() {
  if (out_.size() >= next_check_) check_room();
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = 1;
  if (pretty_) newline_indent();
}

void Writer::null_value() {
  before_value();
  out_.append("null", 4);
}

void Writer::bool_value(bool b) {
  before_value();
  if (b) {
    out_.append("true", 4);
  } else {
    out_.append("false", 5);
  }
}

void Writer::int_value(std::int64_t i) {
  before_value();
  append_int(out_, i);
}

void Writer::uint_value(std::uint64_t u) {
  before_value();
  append_int(out_, u);
}

void Writer::double_value(double d) {
  before_value();
  append_double(out_, d);
}

void Writer::string_value(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

void Writer::raw_value(std::string_view json) {
  before_value();
  out_.append(json);
}

void Writer::value(const Value& v) {
  if (!pretty_) {
    before_value();
    compact_value(out_, v);
    return;
  }
  switch (v.kind()) {
    case Value::Kind::Array:
      begin_array();
      for (const Value& e : v.get_array()) value(e);
      end_array();
      return;
    case Value::Kind::Object:
      begin_object();
      for (const Member& m : v.get_object()) {
        key(m.key);
        value(m.value);
      }
      end_object();
      return;
    default:
      before_value();
      compact_value(out_, v);
      return;
  }
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  has_items_.push_back(0);
}

void Writer::end_array() {
  bool had = has_items_.back() != 0;
  has_items_.pop_back();
  if (pretty_ && had) newline_indent();
  out_.push_back(']');
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  has_items_.push_back(0);
}

void Writer::key(std::string_view k) {
  if (out_.size() >= next_check_) check_room();
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = 1;
  if (pretty_) newline_indent();
  append_quoted(out_, k);
  if (pretty_) {
    out_.append(": ", 2);
  } else {
    out_.push_back(':');
  }
  after_key_ = true;
}

void Writer::end_object() {
  bool had = has_items_.back() != 0;
  has_items_.pop_back();
  if (pretty_ && had) newline_indent();
  out_.push_back('}');
}

}  // namespace hfm::json
