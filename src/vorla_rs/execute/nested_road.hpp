// The meeting point of the blocking bridge's nested road: a request started
// on a thread that is already inside one (a logging handler that executes,
// called for a record of the outer request) runs on a worker thread of its
// own while the caller waits.
//
// The caller may hold what the worker's records need: the logging handler
// that started the request holds its own lock around it. So the worker never
// runs Python: it hands each record to the waiting caller, which forwards it
// on its own thread, and goes on once that is done, as if it had forwarded
// the record itself (a handler that raises an interrupt for a record stops
// the request before what follows it). Records arrive in the order written.
// The caller's wait is interruptible like the main road's: when its WaitTest
// says yes (Ctrl-C on the main thread, or an interrupt a handler raised for a
// forwarded record), it asks the worker's request to stop.
//
//   NestedRoad road;
//   std::thread worker([&] { NestedRoad::Worker w(road); ... until road.stop_asked() ... });
//   road.wait(test);  // lock released
//   worker.join();
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "vorla_base/log.hpp"
#include "vorla_rs/execute/interrupt.hpp"

namespace vorla_rs {

class NestedRoad final : private vorla_base::log::Diverter {
 public:
  NestedRoad() = default;
  NestedRoad(const NestedRoad&) = delete;
  NestedRoad& operator=(const NestedRoad&) = delete;

  // On the worker thread, for its whole run: its records go to the road,
  // and its end wakes the caller.
  class Worker {
   public:
    explicit Worker(NestedRoad& road) noexcept;
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

   private:
    NestedRoad& road_;
    // Ended before the caller hears of the worker's end.
    std::optional<vorla_base::log::DivertScope> records_to_road_;
  };

  // The worker's interrupt test: whether its caller asked it to stop.
  bool stop_asked() const noexcept { return stop_.load(std::memory_order_relaxed); }
  // Also ends the worker's wait for a record's forwarding.
  void ask_stop() noexcept;

  // On the caller's thread, with the interpreter lock released: until the
  // worker has ended, forwards its records as they come (each one takes the
  // lock) and runs `test` about every SignalCheck::kPeriod; a yes
  // asks the worker to stop. Returns once the worker ended and every record
  // it wrote was forwarded.
  void wait(KeptInterrupt::WaitTest& test);

 private:
  // On the worker thread, no lock held: hands the record to the caller and
  // waits until the caller forwarded it or asked the worker to stop.
  void divert(const vorla_base::log::Record& record) noexcept override;

  std::mutex mutex_;
  std::condition_variable arrived_;    // records or the worker's end, for the caller
  std::condition_variable forwarded_;  // forwarding done or a stop, for the worker
  std::deque<vorla_base::log::OwnedRecord> records_;
  std::uint64_t handed_ = 0;           // records handed over so far
  std::uint64_t forwarded_count_ = 0;  // of them, forwarded
  bool ended_ = false;
  std::atomic<bool> stop_{false};      // changed under mutex_, read without
};

}  // namespace vorla_rs
