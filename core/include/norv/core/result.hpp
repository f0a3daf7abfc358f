/*
 * Carries either a value or an error back to the caller as an ordinary return value. A failing
 * function returns err(x), whose Err wrapper converts to the Result type being returned, while a
 * plain value converts directly. Reading the side that is not held ends in fail(), so callers test
 * has_value() first. The void form has no value to keep and stores only an optional error.
 */
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "norv/core/failure.hpp"

namespace norv {

template <class E>
struct Err {
  E error;
};

// Decay drops references and const, so an lvalue std::string gives an Err<std::string> that owns
// its own copy.
template <class E>
Err<std::decay_t<E>> err(E&& error) {
  return Err<std::decay_t<E>>{std::forward<E>(error)};
}

// A value or an error. Asking a result for the side it does not hold is an internal failure.
template <class T, class E>
class [[nodiscard]] Result {
 public:
  // Selecting the side by index keeps value and error apart even when T and E are the same type.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class F>
  Result(Err<F> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return std::get<0>(checked(true)); }
  const T& value() const& { return std::get<0>(checked(true)); }
  T&& value() && { return std::get<0>(std::move(checked(true))); }
  E& error() & { return std::get<1>(checked(false)); }
  const E& error() const& { return std::get<1>(checked(false)); }
  E&& error() && { return std::get<1>(std::move(checked(false))); }

  T* operator->() { return &value(); }
  T& operator*() & { return value(); }

 private:
  std::variant<T, E>& checked(bool want_value) {
    if (has_value() != want_value) fail(want_value ? "Result holds an error" : "Result holds a value");
    return v_;
  }
  const std::variant<T, E>& checked(bool want_value) const {
    return const_cast<Result*>(this)->checked(want_value);
  }

  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  // A default-constructed Result<void, E> means success.
  Result() = default;
  template <class F>
  Result(Err<F> e) : error_(std::in_place, std::move(e.error)) {}

  bool has_value() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }

  E& error() & {
    if (!error_) fail("Result holds a value");
    return *error_;
  }
  const E& error() const& { return const_cast<Result*>(this)->error(); }

 private:
  std::optional<E> error_;
};

}  // namespace norv
