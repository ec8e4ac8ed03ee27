/*
 * Stores a JSON object as a flat array of members kept in strictly ascending key order, and gives
 * typed access to a JSON value. Lookup, insertion and removal all go through one binary search, so
 * code that fills the array directly must keep the order and leave no duplicate keys. Bulk
 * construction sorts once and lets the last of equal keys win. Value lookups pass through to the
 * object or array held, and the const subscripts yield a shared null on a miss.
 */
#include "foundation/json/value.hpp"

#include <algorithm>
#include <charconv>

namespace hfm::json {

namespace {
const Value& shared_null() {
  static const Value null_value;
  return null_value;
}
}  // namespace

Object::Object(std::initializer_list<Member> members) : Object(from_unsorted(Members(members))) {}

// Gives the position of the first key not less than `key`, or the size if there is none. That is
// also where a missing key must be inserted.
std::size_t Object::lower_bound(std::string_view key) const {
  std::size_t lo = 0;
  std::size_t hi = members_.size();
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (std::string_view(members_[mid].key) < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

const Value* Object::find(std::string_view key) const {
  std::size_t i = lower_bound(key);
  if (i < members_.size() && members_[i].key == key) return &members_[i].value;
  return nullptr;
}

Value* Object::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Object*>(this)->find(key));
}

// A missing key is inserted with a null value, so even a read through this overload can grow the
// object. Insertion shifts later members, so do not hold references to them across it.
Value& Object::operator[](std::string_view key) {
  std::size_t i = lower_bound(key);
  if (i < members_.size() && members_[i].key == key) return members_[i].value;
  auto it =
      members_.insert(members_.begin() + static_cast<std::ptrdiff_t>(i), Member{std::string(key), Value()});
  return it->value;
}

void Object::insert_or_assign(std::string key, Value value) {
  std::size_t i = lower_bound(key);
  if (i < members_.size() && members_[i].key == key) {
    members_[i].value = std::move(value);
    return;
  }
  members_.insert(members_.begin() + static_cast<std::ptrdiff_t>(i),
                  Member{std::move(key), std::move(value)});
}

bool Object::erase(std::string_view key) {
  std::size_t i = lower_bound(key);
  if (i < members_.size() && members_[i].key == key) {
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }
  return false;
}

// Both sides are sorted, so the order in which members were added does not matter.
bool Object::operator==(const Object& other) const { return members_ == other.members_; }

Object Object::from_unsorted(Members members) {
  for (std::size_t i = 1; i < members.size(); ++i) {
    // Equal neighbours also fail this test, so duplicates go through the merging path. If the loop
    // completes, the whole container is adopted without touching its members.
    if (!(members[i - 1].key < members[i].key)) return take_unsorted(members);
  }
  Object o;
  o.members_ = std::move(members);
  return o;
}

Object Object::from_unsorted(std::vector<Member> members) { return take_unsorted(members); }

Object Object::take_unsorted(std::span<Member> items) {
  Object o;
  o.members_.reserve(items.size());
  // Starting at 1 lets empty and single-member spans count as sorted.
  std::size_t i = 1;
  while (i < items.size() && items[i - 1].key < items[i].key) ++i;
  if (i >= items.size()) {
    for (Member& m : items) o.members_.push_back(std::move(m));
    return o;
  }
  // Positions sorted by key, equal keys in text order; the last of equal keys wins.
  thread_local std::vector<std::uint32_t> order;
  order.resize(items.size());
  for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    int c = items[a].key.compare(items[b].key);
    // std::sort is not stable, so the index breaks ties and keeps equal keys in text order.
    return c < 0 || (c == 0 && a < b);
  });
  for (std::size_t k = 0; k < order.size(); ++k) {
    // For keys b, a, b the order is 1, 0, 2: a is taken, the first b is skipped and the last one
    // taken. The test looks only at members not yet moved from.
    if (k + 1 < order.size() && items[order[k + 1]].key == items[order[k]].key) continue;
    o.members_.push_back(std::move(items[order[k]]));
  }
  return o;
}

void Value::set_unsigned(unsigned long long u) {
  // Values up to INT64_MAX are always stored signed, so one number has one representation and
  // as_i64 need not look at the unsigned case.
  if (u <= static_cast<unsigned long long>(INT64_MAX)) {
    v_ = static_cast<std::int64_t>(u);
  } else {
    v_ = static_cast<std::uint64_t>(u);
  }
}

std::optional<bool> Value::as_bool() const {
  if (const bool* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const {
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  return std::nullopt;  // a UInt never fits
}

std::optional<std::uint64_t> Value::as_u64() const {
  if (const auto* i = std::get_if<std::int64_t>(&v_)) {
    if (*i >= 0) return static_cast<std::uint64_t>(*i);
    return std::nullopt;
  }
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) return *u;
  return std::nullopt;
}

std::optional<double> Value::as_f64() const {
  switch (kind()) {
    case Kind::Int:
      // Integers beyond 2^53 may be rounded here.
      return static_cast<double>(get_int());
    case Kind::UInt:
      return static_cast<double>(get_uint());
    case Kind::Double:
      return get_double();
    case Kind::BigInt: {
      const String& t = std::get<IntegerText>(v_).digits;
      double d = 0;
      std::from_chars(t.data(), t.data() + t.size(), d);
      return d;
    }
    default:
      return std::nullopt;
  }
}

const Value* Value::find(std::string_view key) const {
  if (const Object* o = as_object()) return o->find(key);
  return nullptr;
}

Value* Value::find(std::string_view key) {
  if (Object* o = as_object()) return o->find(key);
  return nullptr;
}

const Value& Value::operator[](std::string_view key) const {
  const Value* v = find(key);
  // A missing key, a non-object and a stored null all look alike here, which lets lookups be
  // chained; use find() to tell a missing key from a null.
  return v ? *v : shared_null();
}

const Value& Value::operator[](std::size_t index) const {
  if (const Array* a = as_array()) {
    if (index < a->size()) return (*a)[index];
  }
  return shared_null();
}

}  // namespace hfm::json
