/*
 * Keeps freed small blocks on one singly linked list per size class and serves the next allocation
 * of that class from the list's head.
 */
#include "vorla_rs/expressions/small_blocks.hpp"

#if !defined(PYPY_VERSION)

#include <array>
#include <cassert>
#include <new>

namespace vorla_rs {
namespace {

// The link lives inside the freed block itself, so waiting blocks need no memory of their own.
struct FreeBlock {
  FreeBlock* next;
};

struct SizeClass {
  FreeBlock* head = nullptr;
  std::size_t count = 0;
};

constexpr std::size_t kClasses = kMaxPooledBytes / kPoolStep;
// Never destroyed: objects may be freed while the process exits.
constinit std::array<SizeClass, kClasses> size_classes{};

// Rounds up: 1 to 16 bytes give class 0, 17 gives 1 and 256 gives 15, the last. 0 would wrap
// round, so both callers handle it first.
constexpr std::size_t class_of(std::size_t bytes) noexcept {
  return (bytes + kPoolStep - 1) / kPoolStep - 1;
}

}  // namespace

void* pooled_allocate(std::size_t bytes) {
  if (bytes == 0 || bytes > kMaxPooledBytes) return ::operator new(bytes);
  assert(PyGILState_Check());
  SizeClass& c = size_classes[class_of(bytes)];
  if (FreeBlock* b = c.head) {
    c.head = b->next;
    --c.count;
    return b;
  }
  // Allocates the full class size, not the bytes asked for: a block made for 20 bytes may later
  // serve an object of 32.
  return ::operator new((class_of(bytes) + 1) * kPoolStep);
}

void pooled_free(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  if (bytes == 0 || bytes > kMaxPooledBytes) {
    ::operator delete(p);
    return;
  }
  assert(PyGILState_Check());
  SizeClass& c = size_classes[class_of(bytes)];
  if (c.count >= kMaxPooledPerClass) {
    ::operator delete(p);
    return;
  }
  c.head = ::new (p) FreeBlock{c.head};
  ++c.count;
}

}  // namespace vorla_rs

#endif
