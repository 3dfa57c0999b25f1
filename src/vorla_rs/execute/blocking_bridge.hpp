// Runs one request with the interpreter lock released. The request is
// driven on the calling thread over the client's shared connection pool, so
// no thread is started per call and nothing at import. A request started
// while this thread is already inside one (a Python logging handler that
// executes, called for a record of the outer request) runs on one new
// thread that is joined before the call returns.
#pragma once

#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "vorla_rs/bind/kit.hpp"

// The forced unwind that ends a thread must pass through catch-alls.
#ifndef VORLA_PASS_FORCED_UNWIND
#if defined(__GLIBCXX__)
#include <cxxabi.h>
#define VORLA_PASS_FORCED_UNWIND \
  catch (abi::__forced_unwind&) { \
    throw;                         \
  }
#else
#define VORLA_PASS_FORCED_UNWIND
#endif
#endif

namespace vorla_rs {

namespace detail {
// Requests this thread is inside.
inline thread_local int request_depth = 0;

struct RequestScope {
  RequestScope() noexcept { ++request_depth; }
  ~RequestScope() { --request_depth; }
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;
};
}  // namespace detail

inline constexpr const char* kWorkerPanicked = "block_on_shared worker thread panicked";

// Runs `task` (which touches no Python object) with the interpreter lock
// released and returns its result. A task that fails abnormally on the
// nested road's worker thread raises RuntimeError kWorkerPanicked.
template <class Task>
auto block_on_shared(Task&& task) -> decltype(task()) {
  using R = decltype(task());
  if (detail::request_depth == 0) {
    bind::ReleaseGil unlocked;
    detail::RequestScope scope;
    return task();
  }
  std::optional<R> result;
  bool panicked = false;
  {
    bind::ReleaseGil unlocked;
    std::thread worker([&] {
      detail::RequestScope scope;
      try {
        result.emplace(task());
      } VORLA_PASS_FORCED_UNWIND catch (...) {
        panicked = true;
      }
    });
    worker.join();
  }
  if (panicked || !result) throw bind::RuntimeError(kWorkerPanicked);
  return std::move(*result);
}

}  // namespace vorla_rs
