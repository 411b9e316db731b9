#pragma once
// A value or the one sentence that says why there is none.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace pellomar {

// A failure of no particular value type: it converts to any Result, so an error is passed on
// with `return Failure{other.error()};`.
struct Failure {
  std::string error;
};

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, E(std::move(failure.error))) {}
  static Result fail(E error) { return Result(std::in_place_index<1>, std::move(error)); }

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok() && "value of a failed result");
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok() && "value of a failed result");
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok() && "value of a failed result");
    return std::get<0>(std::move(state_));
  }
  const E& error() const {
    assert(!ok() && "error of a good result");
    return std::get<1>(state_);
  }

 private:
  template <size_t I, class V>
  Result(std::in_place_index_t<I> index, V&& v) : state_(index, std::forward<V>(v)) {}
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(Failure failure) : error_(std::move(failure.error)), failed_(true) {}
  static Result fail(E error) {
    Result r;
    r.error_ = std::move(error);
    r.failed_ = true;
    return r;
  }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const {
    assert(failed_ && "error of a good result");
    return error_;
  }

 private:
  E error_{};
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace pellomar
