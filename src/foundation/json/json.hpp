#pragma once
// Strict JSON reading and writing, and the record framework that maps C++ structs
// to JSON in both directions from one field table.
//
// Declaring a record (once, beside the struct, in the struct's namespace):
//
//   struct EnableModItem {
//     std::string modid;
//     std::string filename;
//     std::optional<std::string> note;   // optional: absent or null -> nullopt
//     bool pinned = false;
//   };
//   inline auto json_record(hfm::json::Tag<EnableModItem>) {
//     using namespace hfm::json;
//     return record<EnableModItem>("EnableModItem",
//         field("modid", &EnableModItem::modid),            // required
//         field("filename", &EnableModItem::filename),
//         field("note", &EnableModItem::note),               // std::optional -> optional
//         field_or("pinned", &EnableModItem::pinned, false)); // missing -> false
//   }
//   (A static member function `static auto json_record()` works as well.)
//
// Then:
//   Result<EnableModItem> a = hfm::json::decode_json<EnableModItem>(text);   // whole text
//   Result<EnableModItem> b = hfm::json::decode_value<EnableModItem>(value); // parsed argument
//   std::string c = hfm::json::encode_compact(item);  // declaration order, nullopt as null
//   std::string p = hfm::json::encode_pretty(std::vector<EnableModItem>{item});
//
// Supported field types: std::string, bool, u8/u16/u32/u64, i8/i16/i32/i64, double,
// std::optional<T>, std::vector<T>, std::map / std::unordered_map with std::string keys,
// nested records, and Value (kept as read). Other types can specialise Codec<T>.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/core/result.hpp"
#include "foundation/json/value.hpp"

namespace hfm::json {

// Deepest nesting of arrays and objects that a text may have.
inline constexpr int kMaxDepth = 128;

// ---------------------------------------------------------------- reading

// Whole-text readers for generic documents. Errors read "<description> at line L column C".
Result<Value> json_value_from_str(std::string_view text);
// The same, but an integer beyond 64 bits keeps its digits (Kind::BigInt) instead of
// becoming the nearest double, so that a document rewritten whole keeps it exactly.
Result<Value> json_value_from_str_keeping_integers(std::string_view text);
Result<Value> json_value_from_slice(std::span<const std::uint8_t> bytes);
Result<Value> json_value_from_slice(std::span<const std::byte> bytes);

// ---------------------------------------------------------------- writing

// Compact form: no whitespace. Pretty form: two-space indentation, no final line feed.
std::string to_compact(const Value& value);
std::string to_pretty(const Value& value);
// The pretty form, or nothing as soon as it would pass `limit` bytes: a small text of
// deep nesting may grow a hundredfold, and is never written out whole.
std::optional<std::string> to_pretty_within(const Value& value, std::size_t limit);

// Shortest text that reads back to the same double: "100.0", "0.1", "1e21", "1e-7",
// "1.5e300"; non-finite values are written as null.
std::string format_double(double d);
void append_double(std::string& out, double d);
// Appends the string between double quotes with the writer's escaping.
void append_quoted(std::string& out, std::string_view s);

// Streaming writer used by the record encoders.
class Writer {
 public:
  Writer(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  // Texts past this size are grown in one step (see writer.cpp).
  static constexpr std::size_t kLargeText = std::size_t{1} << 20;

  void null_value();
  void bool_value(bool b);
  void int_value(std::int64_t i);
  void uint_value(std::uint64_t u);
  void double_value(double d);
  void string_value(std::string_view s);
  void value(const Value& v);
  // Appends text that is already one compact JSON value, unchanged.
  void raw_value(std::string_view json);

  void begin_array();
  void end_array();
  void begin_object();
  void key(std::string_view k);  // followed by exactly one value
  void end_object();

 private:
  void before_value();
  void newline_indent();
  void check_room();  // once the text is large
  std::string& out_;
  bool pretty_;
  bool after_key_ = false;
  bool reserved_ = false;
  std::size_t next_check_ = kLargeText;
  std::vector<unsigned char> has_items_;  // one flag per open container
};

// ---------------------------------------------------------------- internals used by templates

namespace detail {

// Failure inside the readers; caught at the public entry points, never escapes them.
struct Failure {
  std::string message;
};

struct Number {
  enum class Kind { U64, I64, F64 } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
};

// "integer `5`", "floating point `1.5`", "string \"x\"", "null", "sequence", "map", ...
std::string unexpected_of(const Value& v);
std::string unexpected_of(const Number& n);
std::string unexpected_string(std::string_view s);
[[noreturn]] void throw_failure(std::string message);
[[noreturn]] void throw_invalid_type(const std::string& unexpected, std::string_view expected);
[[noreturn]] void throw_invalid_value(const std::string& unexpected, std::string_view expected);

// Pull reader over one whole text. Syntax and data errors carry positions.
class TextReader {
 public:
  TextReader(const char* data, std::size_t size) : p_(data), n_(size) {}

  // Skips white space; returns the next byte (0-255) without consuming it, or -1 at the end.
  int peek_ws() {
    if (i_ < n_) {
      const auto c = static_cast<unsigned char>(p_[i_]);
      if (c > ' ') return c;
    }
    return skip_ws();
  }
  void eat() { ++i_; }

  [[noreturn]] void fail_eof_value();                   // nothing where a value is due
  [[noreturn]] void fail_data(const std::string& msg);  // data error positioned here
  // Reads the scalar at hand (or not, for containers) and fails with invalid type.
  [[noreturn]] void fail_invalid_type(std::string_view expected);
  [[noreturn]] void fail_invalid_value(const std::string& unexpected, std::string_view expected);

  void enter();  // before consuming '[' or '{'
  void leave() { ++remaining_depth_; }

  // Value readers; each skips leading white space itself.
  std::string read_string(std::string_view expected);  // expected is for the type error
  void read_string(std::string_view expected, std::string& out);
  bool read_bool();
  Number read_number(std::string_view expected);
  Value read_value(bool keep_integers = false);
  void skip_value();
  // Reads null (true) or leaves a value in place (false).
  bool read_null_or_value();

  // Container steps, each at the point of the same name in the grammar.
  bool next_element(bool& first);                // false at ']' (left in place)
  bool next_key(bool& first, std::string& key);  // false at '}' (left in place)
  void object_colon();
  void end_seq();  // after a fixed number of elements
  void end_map();
  // Fails a record with a message positioned after the closing steps a reader takes.
  [[noreturn]] void fail_in_map(const std::string& msg);

  void finish();  // only white space may remain

 private:
  friend struct ValueParser;
  [[noreturn]] void fail_at(std::size_t index, const char* desc);
  [[noreturn]] void fail_peek(const char* desc) { fail_at(i_ + 1 > n_ ? n_ : i_ + 1, desc); }
  [[noreturn]] void fail_here(const char* desc) { fail_at(i_, desc); }
  int skip_ws();
  void parse_ident(const char* rest);
  // After the opening quote; `out` is a std::string or a json::String.
  template <class S>
  void parse_string_raw(S& out);
  void skip_string_raw();
  Number parse_number_raw();  // at '-' or a digit
  bool nonzero_digits(std::size_t from, std::size_t to) const;
  const char* p_;
  std::size_t n_;
  std::size_t i_ = 0;
  int remaining_depth_ = kMaxDepth;
  std::string scratch_;  // skipped strings
};

std::string expecting_integer(int bits, bool is_signed);

}  // namespace detail

// ---------------------------------------------------------------- record framework

template <class T>
struct Tag {};

enum class Presence { Required, Optional, Defaulted };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
  Presence presence;
  M fallback{};
};

// Required field; a std::optional member may be absent or null in the object form.
template <class T, class M>
Field<T, M> field(std::string_view key, M T::*member) {
  return Field<T, M>{key, member, is_optional<M>::value ? Presence::Optional : Presence::Required, M{}};
}
// Field that takes `fallback` when missing (in the array form: when the array ends early).
template <class T, class M, class D>
Field<T, M> field_or(std::string_view key, M T::*member, D&& fallback) {
  return Field<T, M>{key, member, Presence::Defaulted, M(std::forward<D>(fallback))};
}
template <class T, class M>
Field<T, M> field_or_default(std::string_view key, M T::*member) {
  return Field<T, M>{key, member, Presence::Defaulted, M{}};
}

template <class T, class... F>
struct RecordDesc {
  std::string_view name;
  std::tuple<F...> fields;
};

template <class T, class... M>
RecordDesc<T, Field<T, M>...> record(std::string_view name, Field<T, M>... fields) {
  return RecordDesc<T, Field<T, M>...>{name, std::tuple<Field<T, M>...>(std::move(fields)...)};
}

template <class T>
concept MemberRecord = requires {
  T::json_record();
};
template <class T>
concept FreeRecord = requires {
  json_record(Tag<T>{});
};
template <class T>
concept IsRecord = MemberRecord<T> || FreeRecord<T>;

template <class T>
const auto& record_desc() {
  if constexpr (MemberRecord<T>) {
    static const auto desc = T::json_record();
    return desc;
  } else {
    static const auto desc = json_record(Tag<T>{});
    return desc;
  }
}

// Codec<T>: expecting(), read(TextReader&, T&), from(const Value&, T&), write(Writer&, const T&).
template <class T, class Enable = void>
struct Codec;

template <>
struct Codec<std::string> {
  static std::string_view expecting() { return "a string"; }
  static void read(detail::TextReader& r, std::string& out) { r.read_string(expecting(), out); }
  static void from(const Value& v, std::string& out) {
    if (const auto* s = v.as_string()) {
      out = *s;
    } else {
      detail::throw_invalid_type(detail::unexpected_of(v), expecting());
    }
  }
  static void write(Writer& w, const std::string& s) { w.string_value(s); }
};

template <>
struct Codec<bool> {
  static std::string_view expecting() { return "a boolean"; }
  static void read(detail::TextReader& r, bool& out) { out = r.read_bool(); }
  static void from(const Value& v, bool& out) {
    if (v.is_bool()) {
      out = v.get_bool();
    } else {
      detail::throw_invalid_type(detail::unexpected_of(v), expecting());
    }
  }
  static void write(Writer& w, bool b) { w.bool_value(b); }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static const std::string& expecting() {
    static const std::string text =
        detail::expecting_integer(static_cast<int>(sizeof(T) * 8), std::is_signed_v<T>);
    return text;
  }
  // Range check of one number; the error names the value found.
  template <class Fail>
  static T convert(const detail::Number& n, Fail&& fail_value, const Value* original) {
    using L = std::numeric_limits<T>;
    switch (n.kind) {
      case detail::Number::Kind::U64:
        if (n.u <= static_cast<std::uint64_t>(L::max())) return static_cast<T>(n.u);
        fail_value(detail::unexpected_of(n));
        break;
      case detail::Number::Kind::I64:
        if constexpr (std::is_signed_v<T>) {
          if (n.i >= static_cast<std::int64_t>(L::min()) && n.i <= static_cast<std::int64_t>(L::max())) {
            return static_cast<T>(n.i);
          }
        } else {
          if (n.i >= 0 && static_cast<std::uint64_t>(n.i) <= static_cast<std::uint64_t>(L::max())) {
            return static_cast<T>(n.i);
          }
        }
        fail_value(detail::unexpected_of(n));
        break;
      case detail::Number::Kind::F64:
        break;
    }
    (void)original;
    return T{};
  }
  static void read(detail::TextReader& r, T& out) {
    detail::Number n = r.read_number(expecting());
    if (n.kind == detail::Number::Kind::F64) {
      r.fail_data("invalid type: " + detail::unexpected_of(n) + ", expected " + expecting());
    }
    out = convert(
        n, [&](const std::string& u) { r.fail_invalid_value(u, expecting()); }, nullptr);
  }
  static void from(const Value& v, T& out) {
    detail::Number n{};
    if (v.kind() == Value::Kind::Int) {
      std::int64_t i = v.get_int();
      if (i >= 0) {
        n.kind = detail::Number::Kind::U64;
        n.u = static_cast<std::uint64_t>(i);
      } else {
        n.kind = detail::Number::Kind::I64;
        n.i = i;
      }
    } else if (v.kind() == Value::Kind::UInt) {
      n.kind = detail::Number::Kind::U64;
      n.u = v.get_uint();
    } else {
      detail::throw_invalid_type(detail::unexpected_of(v), expecting());
    }
    out = convert(
        n, [&](const std::string& u) { detail::throw_invalid_value(u, expecting()); }, &v);
  }
  static void write(Writer& w, T x) {
    if constexpr (std::is_signed_v<T>) {
      w.int_value(static_cast<std::int64_t>(x));
    } else {
      w.uint_value(static_cast<std::uint64_t>(x));
    }
  }
};

template <>
struct Codec<double> {
  static std::string_view expecting() { return "f64"; }
  static double of(const detail::Number& n) {
    switch (n.kind) {
      case detail::Number::Kind::U64:
        return static_cast<double>(n.u);
      case detail::Number::Kind::I64:
        return static_cast<double>(n.i);
      case detail::Number::Kind::F64:
        return n.d;
    }
    return 0;
  }
  static void read(detail::TextReader& r, double& out) { out = of(r.read_number(expecting())); }
  static void from(const Value& v, double& out) {
    if (auto d = v.as_f64()) {
      out = *d;
    } else {
      detail::throw_invalid_type(detail::unexpected_of(v), expecting());
    }
  }
  static void write(Writer& w, double d) { w.double_value(d); }
};

template <>
struct Codec<Value> {
  static std::string_view expecting() { return "any valid JSON value"; }
  static void read(detail::TextReader& r, Value& out) { out = r.read_value(); }
  static void from(const Value& v, Value& out) { out = v; }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

// A value that was encoded ahead of time (e.g. in parallel); written as it stands.
struct RawJson {
  std::string text;
};

template <>
struct Codec<RawJson> {
  static std::string_view expecting() { return "raw JSON"; }
  static void write(Writer& w, const RawJson& v) { w.raw_value(v.text); }
};

template <>
struct Codec<std::nullptr_t> {
  static std::string_view expecting() { return "null"; }
  static void write(Writer& w, std::nullptr_t) { w.null_value(); }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::string expecting() { return "option"; }
  static void read(detail::TextReader& r, std::optional<T>& out) {
    if (r.read_null_or_value()) {
      out.reset();
    } else {
      T inner{};
      Codec<T>::read(r, inner);
      out = std::move(inner);
    }
  }
  static void from(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
    } else {
      T inner{};
      Codec<T>::from(v, inner);
      out = std::move(inner);
    }
  }
  static void write(Writer& w, const std::optional<T>& o) {
    if (o) {
      Codec<T>::write(w, *o);
    } else {
      w.null_value();
    }
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string_view expecting() { return "a sequence"; }
  static void read(detail::TextReader& r, std::vector<T>& out) {
    out.clear();
    int c = r.peek_ws();
    if (c < 0) r.fail_eof_value();
    if (c != '[') r.fail_invalid_type(expecting());
    r.enter();
    r.eat();
    bool first = true;
    while (r.next_element(first)) Codec<T>::read(r, out.emplace_back());
    r.leave();
    r.eat();
  }
  static void from(const Value& v, std::vector<T>& out) {
    const Array* a = v.as_array();
    if (!a) detail::throw_invalid_type(detail::unexpected_of(v), expecting());
    out.clear();
    out.reserve(a->size());
    for (const Value& e : *a) {
      T item{};
      Codec<T>::from(e, item);
      out.push_back(std::move(item));
    }
  }
  static void write(Writer& w, const std::vector<T>& xs) {
    w.begin_array();
    for (const T& x : xs) Codec<T>::write(w, x);
    w.end_array();
  }
};

// Maps with text keys; a repeated key keeps the last value, as for generic documents.
template <class MapT>
struct MapCodec {
  using V = typename MapT::mapped_type;
  static std::string_view expecting() { return "a map"; }
  static void read(detail::TextReader& r, MapT& out) {
    out.clear();
    int c = r.peek_ws();
    if (c < 0) r.fail_eof_value();
    if (c != '{') r.fail_invalid_type(expecting());
    r.enter();
    r.eat();
    bool first = true;
    std::string key;
    while (r.next_key(first, key)) {
      r.object_colon();
      V item{};
      Codec<V>::read(r, item);
      out.insert_or_assign(key, std::move(item));
    }
    r.leave();
    r.eat();
  }
  static void from(const Value& v, MapT& out) {
    const Object* o = v.as_object();
    if (!o) detail::throw_invalid_type(detail::unexpected_of(v), expecting());
    out.clear();
    for (const Member& m : *o) {
      V item{};
      Codec<V>::from(m.value, item);
      out.insert_or_assign(m.key, std::move(item));
    }
  }
  static void write(Writer& w, const MapT& m) {
    w.begin_object();
    for (const auto& [k, v] : m) {
      w.key(k);
      Codec<V>::write(w, v);
    }
    w.end_object();
  }
};
template <class V, class C, class A>
struct Codec<std::map<std::string, V, C, A>> : MapCodec<std::map<std::string, V, C, A>> {};
template <class V, class H, class E, class A>
struct Codec<std::unordered_map<std::string, V, H, E, A>>
    : MapCodec<std::unordered_map<std::string, V, H, E, A>> {};

template <class T>
struct Codec<T, std::enable_if_t<IsRecord<T>>> {
  static const auto& desc() { return record_desc<T>(); }
  static constexpr std::size_t kCount =
      std::tuple_size_v<std::remove_cvref_t<decltype(record_desc<T>().fields)>>;

  static std::string expecting() { return "struct " + std::string(desc().name); }
  static std::string expecting_len() {
    return "struct " + std::string(desc().name) + " with " + std::to_string(kCount) +
           (kCount == 1 ? " element" : " elements");
  }

  template <class Fn>
  static void each(Fn&& fn) {
    std::apply(
        [&](const auto&... f) {
          std::size_t i = 0;
          (fn(i++, f), ...);
        },
        desc().fields);
  }
  // Runs fn on the field with index `index`.
  template <class Fn>
  static void at(std::size_t index, Fn&& fn) {
    each([&](std::size_t i, const auto& f) {
      if (i == index) fn(f);
    });
  }
  // The index of the first field named `key`, or -1. `guess` is tried first (the field
  // after the last one read: texts this framework wrote have their fields in declaration order).
  static int index_of(std::string_view key, std::size_t guess = kCount) {
    struct Keys {
      std::array<std::string_view, kCount> keys{};
      bool unique = true;
    };
    static const Keys table = [] {
      Keys t;
      each([&](std::size_t i, const auto& f) {
        for (std::size_t k = 0; k < i; ++k) t.unique = t.unique && t.keys[k] != f.key;
        t.keys[i] = f.key;
      });
      return t;
    }();
    if (table.unique && guess < kCount && table.keys[guess] == key) return static_cast<int>(guess);
    for (std::size_t i = 0; i < kCount; ++i) {
      if (table.keys[i] == key) return static_cast<int>(i);
    }
    return -1;
  }

  template <class F>
  static void fill_missing(const F& f, T& out, bool object_form, const std::string& missing_msg,
                           bool& failed) {
    using M = std::remove_cvref_t<decltype(out.*(f.member))>;
    if (f.presence == Presence::Defaulted) {
      out.*(f.member) = f.fallback;
    } else if (f.presence == Presence::Optional && object_form) {
      out.*(f.member) = M{};
    } else {
      (void)missing_msg;
      failed = true;
    }
  }

  static void read(detail::TextReader& r, T& out) {
    int c = r.peek_ws();
    if (c < 0) r.fail_eof_value();
    if (c == '{') {
      r.enter();
      r.eat();
      std::array<bool, kCount> seen{};
      bool first = true;
      std::string key;
      std::size_t guess = 0;
      while (r.next_key(first, key)) {
        int idx = index_of(key, guess);
        if (idx >= 0) guess = static_cast<std::size_t>(idx) + 1;
        if (idx < 0) {
          r.object_colon();
          r.skip_value();
          continue;
        }
        if (seen[static_cast<std::size_t>(idx)]) r.fail_in_map("duplicate field `" + key + "`");
        seen[static_cast<std::size_t>(idx)] = true;
        r.object_colon();
        at(static_cast<std::size_t>(idx), [&](const auto& f) {
          using M = std::remove_cvref_t<decltype(out.*(f.member))>;
          Codec<M>::read(r, out.*(f.member));
        });
      }
      r.leave();
      r.eat();
      std::string missing;
      each([&](std::size_t i, const auto& f) {
        if (seen[i] || !missing.empty()) return;
        bool failed = false;
        fill_missing(f, out, true, missing, failed);
        if (failed) missing = std::string(f.key);
      });
      if (!missing.empty()) r.fail_data("missing field `" + missing + "`");
      return;
    }
    if (c == '[') {
      r.enter();
      r.eat();
      bool first = true;
      bool ended = false;
      std::size_t short_at = kCount;
      each([&](std::size_t i, const auto& f) {
        if (short_at != kCount) return;
        using M = std::remove_cvref_t<decltype(out.*(f.member))>;
        if (!ended && r.next_element(first)) {
          Codec<M>::read(r, out.*(f.member));
          return;
        }
        ended = true;
        if (f.presence == Presence::Defaulted) {
          out.*(f.member) = f.fallback;
        } else {
          short_at = i;
        }
      });
      r.leave();
      if (short_at != kCount) {
        r.end_seq();
        r.fail_data("invalid length " + std::to_string(short_at) + ", expected " + expecting_len());
      }
      r.end_seq();
      return;
    }
    r.fail_invalid_type(expecting());
  }

  static void from(const Value& v, T& out) {
    if (const Object* o = v.as_object()) {
      std::array<bool, kCount> seen{};
      for (const Member& m : *o) {
        int idx = index_of(m.key);
        if (idx < 0) continue;
        seen[static_cast<std::size_t>(idx)] = true;
        at(static_cast<std::size_t>(idx), [&](const auto& f) {
          using M = std::remove_cvref_t<decltype(out.*(f.member))>;
          Codec<M>::from(m.value, out.*(f.member));
        });
      }
      std::string missing;
      each([&](std::size_t i, const auto& f) {
        if (seen[i] || !missing.empty()) return;
        bool failed = false;
        fill_missing(f, out, true, missing, failed);
        if (failed) missing = std::string(f.key);
      });
      if (!missing.empty()) detail::throw_failure("missing field `" + missing + "`");
      return;
    }
    if (const Array* a = v.as_array()) {
      std::size_t short_at = kCount;
      each([&](std::size_t i, const auto& f) {
        if (short_at != kCount) return;
        using M = std::remove_cvref_t<decltype(out.*(f.member))>;
        if (i < a->size()) {
          Codec<M>::from((*a)[i], out.*(f.member));
        } else if (f.presence == Presence::Defaulted) {
          out.*(f.member) = f.fallback;
        } else {
          short_at = i;
        }
      });
      if (short_at != kCount) {
        detail::throw_failure("invalid length " + std::to_string(short_at) + ", expected " + expecting_len());
      }
      if (a->size() > kCount) {
        detail::throw_failure("invalid length " + std::to_string(a->size()) +
                              ", expected fewer elements in array");
      }
      return;
    }
    detail::throw_invalid_type(detail::unexpected_of(v), expecting());
  }

  static void write(Writer& w, const T& x) {
    w.begin_object();
    each([&](std::size_t, const auto& f) {
      using M = std::remove_cvref_t<decltype(x.*(f.member))>;
      w.key(f.key);
      Codec<M>::write(w, x.*(f.member));
    });
    w.end_object();
  }
};

// ---------------------------------------------------------------- entry points

// Whole text into T (records, lists, maps, primitives), read as one stream with
// positions in every error, the same rules as json_value_from_str.
template <class T>
Result<T> decode_json(std::string_view text) {
  detail::TextReader r(text.data(), text.size());
  try {
    T out{};
    Codec<T>::read(r, out);
    r.finish();
    return out;
  } catch (detail::Failure& f) {
    return err(std::move(f.message));
  }
}
template <class T>
Result<T> decode_json(std::span<const std::uint8_t> bytes) {
  return decode_json<T>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// An already-parsed value (a command argument) into T; errors carry no position.
template <class T>
Result<T> decode_value(const Value& value) {
  try {
    T out{};
    Codec<T>::from(value, out);
    return out;
  } catch (detail::Failure& f) {
    return err(std::move(f.message));
  }
}

// Encoders: records in declaration order, absent optionals as null. Results and
// event payloads use the compact form.
template <class T>
void encode(Writer& w, const T& x) {
  Codec<T>::write(w, x);
}
template <class T>
std::string encode_compact(const T& x) {
  std::string out;
  Writer w(out, false);
  Codec<T>::write(w, x);
  return out;
}
template <class T>
std::string encode_pretty(const T& x) {
  std::string out;
  Writer w(out, true);
  Codec<T>::write(w, x);
  return out;
}
// The compact text of "no result".
inline std::string encode_null() { return "null"; }

// As a generic document (objects then sorted by key).
template <class T>
Value to_value(const T& x) {
  auto parsed = json_value_from_str(encode_compact(x));
  return parsed.ok() ? std::move(parsed).value() : Value();
}

}  // namespace hfm::json
