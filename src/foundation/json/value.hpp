#pragma once
// Generic JSON document: null, bool, integer (i64, or u64 above the i64 range),
// double, string, array, object, and, only from a reader asked to keep them, an
// integer beyond 64 bits as its digits. Objects keep one member per key, sorted by the
// key's bytes; reading a text with a repeated key keeps the last occurrence.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/json/arena.hpp"

namespace hfm::json {

class Value;
struct Member;
namespace detail {
struct ValueParser;
}
using String = std::basic_string<char, std::char_traits<char>, arena::Allocator<char>>;
using Array = std::vector<Value, arena::Allocator<Value>>;
using Members = std::vector<Member, arena::Allocator<Member>>;

// Sorted flat map of members (binary search on lookup).
class Object {
 public:
  using iterator = Members::iterator;
  using const_iterator = Members::const_iterator;

  // Special members are defined below, once Member is complete.
  Object();
  Object(std::initializer_list<Member> members);
  Object(const Object& other);
  Object(Object&& other) noexcept;
  Object& operator=(const Object& other);
  Object& operator=(Object&& other) noexcept;
  ~Object();

  std::size_t size() const;
  bool empty() const;
  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const;
  // Inserts a null member when the key is absent.
  Value& operator[](std::string_view key);
  void insert_or_assign(std::string key, Value value);
  bool erase(std::string_view key);

  bool operator==(const Object& other) const;

  // Takes members in any order; sorts them, the last of equal keys winning.
  static Object from_unsorted(Members members);
  static Object from_unsorted(std::vector<Member> members);
  // The same, moving the members out of `items` (left moved-from).
  static Object take_unsorted(std::span<Member> items);

 private:
  std::size_t lower_bound(std::string_view key) const;
  Members members_;
};

// An integer too large for 64 bits, as the text it was read from ("-" and digits), so
// that writing it back changes nothing.
struct IntegerText {
  String digits;
  bool operator==(const IntegerText&) const = default;
};

class Value {
 public:
  enum class Kind { Null, Bool, Int, UInt, Double, String, Array, Object, BigInt };

  Value() = default;
  Value(std::nullptr_t) {}                                         // NOLINT: implicit by design
  Value(bool b) : v_(b) {}                                         // NOLINT
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}               // NOLINT
  Value(long i) : v_(static_cast<std::int64_t>(i)) {}              // NOLINT
  Value(long long i) : v_(static_cast<std::int64_t>(i)) {}         // NOLINT
  Value(unsigned u) : v_(static_cast<std::int64_t>(u)) {}          // NOLINT
  Value(unsigned long u) { set_unsigned(u); }                      // NOLINT
  Value(unsigned long long u) { set_unsigned(u); }                 // NOLINT
  Value(double d) : v_(d) {}                                       // NOLINT
  Value(String s) : v_(std::move(s)) {}                            // NOLINT: implicit by design
  Value(const std::string& s) : v_(String(s.data(), s.size())) {}  // NOLINT
  Value(std::string_view s) : v_(String(s)) {}                     // NOLINT
  Value(const char* s) : v_(String(s)) {}                          // NOLINT
  Value(Array a) : v_(std::move(a)) {}                             // NOLINT
  Value(Object o) : v_(std::move(o)) {}                            // NOLINT

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  // An integer that fits in i64 (Kind::Int) or a larger positive one (Kind::UInt).
  bool is_integer() const { return kind() == Kind::Int || kind() == Kind::UInt; }
  bool is_double() const { return kind() == Kind::Double; }
  bool is_number() const { return is_integer() || is_double() || kind() == Kind::BigInt; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Checked views: nullopt / nullptr when the kind differs.
  std::optional<bool> as_bool() const;
  std::optional<std::int64_t> as_i64() const;   // Int, or UInt that fits
  std::optional<std::uint64_t> as_u64() const;  // non-negative integers
  std::optional<double> as_f64() const;         // any number (the nearest double)
  const String* as_string() const { return std::get_if<String>(&v_); }
  String* as_string() { return std::get_if<String>(&v_); }
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  Array* as_array() { return std::get_if<Array>(&v_); }
  const Object* as_object() const { return std::get_if<Object>(&v_); }
  Object* as_object() { return std::get_if<Object>(&v_); }
  const IntegerText* as_integer_text() const { return std::get_if<IntegerText>(&v_); }

  // Unchecked access for code that already tested the kind.
  bool get_bool() const { return std::get<bool>(v_); }
  std::int64_t get_int() const { return std::get<std::int64_t>(v_); }
  std::uint64_t get_uint() const { return std::get<std::uint64_t>(v_); }
  double get_double() const { return std::get<double>(v_); }
  const String& get_string() const { return std::get<String>(v_); }
  const Array& get_array() const { return std::get<Array>(v_); }
  Array& get_array() { return std::get<Array>(v_); }
  const Object& get_object() const { return std::get<Object>(v_); }
  Object& get_object() { return std::get<Object>(v_); }

  // Member lookup; nullptr when this is not an object or the key is absent.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Member or element lookup that yields a shared null when absent.
  const Value& operator[](std::string_view key) const;
  const Value& operator[](std::size_t index) const;

  bool operator==(const Value& other) const { return v_ == other.v_; }

 private:
  friend struct detail::ValueParser;  // stores what it reads in place
  void set_unsigned(unsigned long long u);
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, String, Array, Object, IntegerText>
      v_;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member& other) const { return key == other.key && value == other.value; }
};

inline Object::Object() = default;
inline Object::Object(const Object& other) = default;
inline Object::Object(Object&& other) noexcept = default;
inline Object& Object::operator=(const Object& other) = default;
inline Object& Object::operator=(Object&& other) noexcept = default;
inline Object::~Object() = default;
inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline Object::iterator Object::begin() { return members_.begin(); }
inline Object::iterator Object::end() { return members_.end(); }
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }
inline bool Object::contains(std::string_view key) const { return find(key) != nullptr; }

}  // namespace hfm::json
