// Owning pointers to the immutable, shared objects behind expression objects:
// expression nodes and when/then rule links.
//
//   struct Link : Counted { static void release_last(std::unique_ptr<Link> l) noexcept; ... };
//   CountedRef<const Link> a = make_counted<Link>(...);
//   CountedRef<const Link> b = a;  // one more owner
//
// The count of owners lives in the object and is a plain integer. The
// standard shared pointer makes its counts locked instructions as soon as the
// process has started a second thread (importing many libraries does), and
// building expressions then ran up to several times slower. A plain count is
// sound because every owner is created, copied and destroyed with the
// interpreter lock held:
//  - owners are the payloads of Python objects (Expression, Condition, the
//    when/then builders, SortBy) and the locals of the binding functions that
//    make them; both run only in calls from the interpreter or in the type's
//    deallocator, which also runs under the lock (PyPy's collections too);
//  - no code that releases the lock (requests, waits in the log bridge) holds
//    an owner: pipelines keep materialized model values, never nodes;
//  - the module does not declare that it runs without the lock, so a
//    free-threaded interpreter keeps the lock on while it is loaded.
// Whatever must outlive a lock release or go to another thread takes a
// materialized value instead.
//
// Debug builds assert that rule at every change of a count. When the last
// owner goes, the type's `release_last` frees the object. It may free in a
// loop what only that object held, so long chains cost no stack
// (expression_tree.cpp, when_then.cpp).
#pragma once

#include <cassert>
#include <concepts>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "vorla_rs/bind/compat.hpp"

namespace vorla_rs {

template <class T>
class CountedRef;

// The base of counted objects: holds the count, and refuses copies.
class Counted {
 public:
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

 protected:
  Counted() noexcept = default;
  ~Counted() = default;

 private:
  template <class>
  friend class CountedRef;
  mutable std::size_t owners_ = 0;
};

template <class T>
class CountedRef {
  using Object = std::remove_const_t<T>;

 public:
  CountedRef() noexcept = default;
  CountedRef(std::nullptr_t) noexcept {}
  CountedRef(const CountedRef& other) noexcept : p_(other.p_) { add_owner(); }
  CountedRef(CountedRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <class U>
    requires std::convertible_to<U*, T*>
  CountedRef(const CountedRef<U>& other) noexcept : p_(other.p_) {
    add_owner();
  }
  template <class U>
    requires std::convertible_to<U*, T*>
  CountedRef(CountedRef<U>&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  CountedRef& operator=(CountedRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~CountedRef() { reset(); }

  void reset() noexcept {
    if (std::unique_ptr<Object> last = release_if_last()) Object::release_last(std::move(last));
  }
  // Gives up this owner; when it was the last, hands the object to the caller
  // (who frees it, perhaps in a loop with others) instead of freeing it.
  std::unique_ptr<Object> release_if_last() noexcept {
    T* p = std::exchange(p_, nullptr);
    if (p == nullptr) return nullptr;
    assert(PyGILState_Check());
    if (--counted(p).owners_ != 0) return nullptr;
    // Objects are made by make_counted, never as const objects.
    return std::unique_ptr<Object>(const_cast<Object*>(p));
  }

  T* get() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  friend bool operator==(const CountedRef& r, std::nullptr_t) noexcept { return r.p_ == nullptr; }

 private:
  template <class>
  friend class CountedRef;
  template <class U, class... A>
  friend CountedRef<U> make_counted(A&&... args);

  static const Counted& counted(const T* p) noexcept { return *p; }
  void add_owner() const noexcept {
    if (p_ == nullptr) return;
    assert(PyGILState_Check());
    ++counted(p_).owners_;
  }

  T* p_ = nullptr;
};

// A new object of type T and its first owner.
template <class T, class... A>
CountedRef<T> make_counted(A&&... args) {
  CountedRef<T> r;
  r.p_ = std::make_unique<T>(std::forward<A>(args)...).release();
  r.add_owner();
  return r;
}

}  // namespace vorla_rs
