// Runs one request with the interpreter lock released. The request is
// driven on the calling thread over the client's shared connection pool, so
// no thread is started per call and nothing at import. A request started
// while this thread is already inside one (a Python logging handler that
// executes, called for a record of the outer request) runs on one new
// thread that is joined before the call returns; its records are forwarded
// by the waiting caller (NestedRoad).
//
// The wait ends early for what KeptInterrupt keeps, on either road: on the
// main thread the signal handlers run about every 50 ms (Ctrl-C), and a
// KeyboardInterrupt from a logging handler stops the request on any thread.
// Callers are inside a KeptInterrupt scope, which raises what was kept.
#pragma once

#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "engine_client/http/interrupt.hpp"
#include "vorla_rs/bind/kit.hpp"
#include "vorla_rs/execute/interrupt.hpp"
#include "vorla_rs/execute/nested_road.hpp"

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
    KeptInterrupt::WaitTest test;
    bind::ReleaseGil unlocked;
    detail::RequestScope scope;
    engine_client::http::InterruptCheck check(std::move(test));
    return task();
  }
  std::optional<R> result;
  bool panicked = false;
  KeptInterrupt::WaitTest test;
  NestedRoad road;
  if (KeptInterrupt::kept_here()) road.ask_stop();
  {
    bind::ReleaseGil unlocked;
    std::thread worker([&] {
      NestedRoad::Worker handing_over(road);
      detail::RequestScope scope;
      engine_client::http::InterruptCheck check([&road] { return road.stop_asked(); });
      try {
        result.emplace(task());
      } VORLA_PASS_FORCED_UNWIND catch (...) {
        panicked = true;
      }
    });
    // The worker uses this frame: joined on every way out, told to stop
    // first when the wait did not see it end.
    struct Joined {
      std::thread& worker;
      NestedRoad& road;
      ~Joined() {
        road.ask_stop();
        worker.join();
      }
    } joined{worker, road};
    road.wait(test);
  }
  if (panicked || !result) throw bind::RuntimeError(kWorkerPanicked);
  return std::move(*result);
}

}  // namespace vorla_rs
