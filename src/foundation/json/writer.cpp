#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "foundation/core/ascii.hpp"
#include "foundation/json/json.hpp"

namespace hfm::json {

namespace {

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
      append_double(out, v.get_double());
      return;
    case Value::Kind::String:
      append_quoted(out, v.get_string());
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
        append_quoted(out, m.key);
        out.push_back(':');
        compact_value(out, m.value);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

namespace {

// True when one of the eight bytes of `w` needs an escape: below 0x20, '"' or '\\'.
// Exact as a yes/no answer (the borrow-free forms), so a clean word is copied unseen.
constexpr bool word_needs_escape(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w;
  const std::uint64_t q = w ^ (kOnes * '"');
  const std::uint64_t b = w ^ (kOnes * '\\');
  return ((below_space | ((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHigh) != 0;
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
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
void append_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out.append("null", 4);
    return;
  }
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
  std::from_chars(q + 1 + (q[1] == '+' ? 1 : 0), r.ptr, sci_exp);
  int kk = sci_exp + 1;  // 10^(kk-1) <= |d| < 10^kk
  int k = kk - length;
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

// ---------------------------------------------------------------- Writer

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(has_items_.size() * 2, ' ');
}

void Writer::before_value() {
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
  append_uint(out_, u);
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
