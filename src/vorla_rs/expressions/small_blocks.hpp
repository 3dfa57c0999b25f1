// Memory for the small objects every expression operation makes: tree nodes
// and when/then rule links.
//
//   struct Node : Counted, PooledBlocks { ... };   // new/delete use the pool
//
// On CPython an operation's objects usually die soon after it, so freed
// blocks wait on a list per size class (16-byte steps up to
// kMaxPooledBytes) and the next object of that size takes the latest one,
// whose memory is still in the cache; beyond kMaxPooledPerClass waiting
// blocks, a freed block goes back to the general allocator. That took a
// tenth off the instructions and the time of building a short when/then
// chain. The cap is small on purpose: a long chain freed at once filled a
// large pool with blocks that were cold by their reuse, and building a
// 100,000-rule chain ran 6 % slower than with malloc alone. Like the counts
// of these objects (counted_ref.hpp), the lists change only under the
// interpreter lock.
//
// PyPy frees our objects in bursts, when a collection finds them dead, long
// after their memory left the cache: a pooled block was then a cache miss
// at every reuse, slower than the general allocator, so PyPy builds use that.
#pragma once

#include <cstddef>

#include "vorla_rs/bind/compat.hpp"

namespace vorla_rs {

#if defined(PYPY_VERSION)

struct PooledBlocks {};

#else

inline constexpr std::size_t kPoolStep = 16;
inline constexpr std::size_t kMaxPooledBytes = 256;
inline constexpr std::size_t kMaxPooledPerClass = std::size_t{1} << 10;

void* pooled_allocate(std::size_t bytes);
void pooled_free(void* p, std::size_t bytes) noexcept;

// A base whose class-level new and delete use the pool. A derived class with
// a virtual destructor is freed with its own size.
struct PooledBlocks {
  static void* operator new(std::size_t bytes) { return pooled_allocate(bytes); }
  static void operator delete(void* p, std::size_t bytes) noexcept { pooled_free(p, bytes); }
};

#endif

}  // namespace vorla_rs
