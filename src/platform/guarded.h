// A value behind a lock of its own, taken only for a short copy or change.
#pragma once

#include <mutex>
#include <utility>

namespace kestrune {

template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Runs fn(value&) under the lock and returns its result. fn must not block or take another lock.
  template <typename Fn>
  auto with(Fn&& fn) -> decltype(fn(std::declval<T&>())) {
    std::lock_guard lock(mutex_);
    return fn(value_);
  }
  template <typename Fn>
  auto with(Fn&& fn) const -> decltype(fn(std::declval<const T&>())) {
    std::lock_guard lock(mutex_);
    return fn(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace kestrune
