/*
 * The general form holds a value or an Error in a variant; the void form holds a flag beside a
 * string. Both convert implicitly from Error, which lets the macros test ok() and return
 * take_error() from a function with a different result type. Callers check ok() before they read
 * the value.
 */
#pragma once
// Result<T>: a value or the user-facing message of the failure. Operations return
// their message instead of throwing across a layer.
#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace hfm {

struct Error {
  std::string message;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}      // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const& {
    assert(!ok());
    return std::get<1>(v_).message;
  }
  std::string&& error() && {
    assert(!ok());
    return std::move(std::get<1>(v_).message);
  }
  // Drops T from the failure, so a failed Result<int> can be returned as a Result<std::string>.
  // Call it only on a failure: on a success std::get throws.
  Error take_error() { return Error{std::move(std::get<1>(v_).message)}; }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : error_(std::move(e.message)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const& { return error_; }
  std::string&& error() && { return std::move(error_); }
  Error take_error() { return Error{std::move(error_)}; }

 private:
  std::string error_;
  // Separate from the text, so a failure with an empty message still counts as one.
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace hfm

// Propagates a failure: HFM_TRY(auto x, expr) or HFM_TRY_STATUS(expr).
#define HFM_CONCAT_INNER(a, b) a##b
#define HFM_CONCAT(a, b) HFM_CONCAT_INNER(a, b)
// Several bare statements, so that decl stays in scope afterwards; it therefore cannot be the body
// of an if without braces.
#define HFM_TRY_IMPL(tmp, decl, expr)     \
  auto tmp = (expr);                      \
  if (!tmp.ok()) return tmp.take_error(); \
  decl = std::move(tmp).value()
#define HFM_TRY(decl, expr) HFM_TRY_IMPL(HFM_CONCAT(hfm_try_, __LINE__), decl, expr)
// The loop body is a scope of its own, so the fixed variable name can repeat within a function.
#define HFM_TRY_STATUS(expr)                                        \
  do {                                                              \
    auto hfm_try_status_ = (expr);                                  \
    if (!hfm_try_status_.ok()) return hfm_try_status_.take_error(); \
  } while (0)
