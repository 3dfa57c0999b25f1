// Building blocks of the expression and condition trees: the owning child
// pointer `Box`, the field list that generic tree algorithms walk, and the
// one-operand payload template.
#pragma once

#include <cstddef>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace vorla_client {

// Owning pointer to exactly one child of a tree. Copying copies the child;
// moving hands it over and leaves the source empty (a moved-from tree may
// only be destroyed or assigned to).
template <class T>
class Box {
 public:
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit by design
  // From anything that makes a T (an alternative of a tree node).
  template <class U>
  requires(!std::is_same_v<std::remove_cvref_t<U>, Box> &&
           !std::is_same_v<std::remove_cvref_t<U>, T> && std::is_constructible_v<T, U&&>)
      Box(U&& value)  // NOLINT: implicit by design
      : p_(std::make_unique<T>(std::forward<U>(value))) {}
  Box(const Box& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    Box copy(other);
    p_ = std::move(copy.p_);
    return *this;
  }
  Box& operator=(Box&& other) noexcept {
    std::unique_ptr<T> taken = std::move(other.p_);
    p_ = std::move(taken);
    return *this;
  }
  ~Box() = default;

  T& operator*() noexcept { return *p_; }
  const T& operator*() const noexcept { return *p_; }
  T* operator->() noexcept { return p_.get(); }
  const T* operator->() const noexcept { return p_.get(); }
  T* get() noexcept { return p_.get(); }
  const T* get() const noexcept { return p_.get(); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  friend bool operator==(const Box& a, const Box& b) {
    if (!a.p_ || !b.p_) return a.p_ == b.p_;
    return *a.p_ == *b.p_;
  }

 private:
  std::unique_ptr<T> p_;
};

// True when T is one of the alternatives of the variant V.
template <class T, class V>
inline constexpr bool kIsAlternative = false;
template <class T, class... Ts>
inline constexpr bool kIsAlternative<T, std::variant<Ts...>> = (std::is_same_v<T, Ts> || ...);

// Declares the members of a payload record, in declaration order, for the
// generic copy, comparison, teardown and walk of trees.
#define VORLA_FIELDS(...)         \
  auto fields() {                 \
    return std::tie(__VA_ARGS__); \
  }                               \
  auto fields() const {           \
    return std::tie(__VA_ARGS__); \
  }

// A payload that is one owned child. `Owner` and `I` keep the variants of
// one enumeration distinct types. Note that `Not{Not{c}}` copies the inner
// payload (brace initialisation from the same type); nest with
// `Not{Condition(Not{c})}`.
template <class Owner, std::size_t I, class Child>
struct UnaryOf {
  Box<Child> input;
  VORLA_FIELDS(input)
  friend bool operator==(const UnaryOf&, const UnaryOf&) = default;
};

}  // namespace vorla_client
