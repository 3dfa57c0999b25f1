#include "vorla_rs/execute/nested_road.hpp"

#include <utility>

namespace vorla_rs {
namespace {

namespace vlog = vorla_base::log;

}  // namespace

NestedRoad::Worker::Worker(NestedRoad& road) noexcept : road_(road) {
  records_to_road_.emplace(static_cast<vorla_base::log::Diverter&>(road));
}

NestedRoad::Worker::~Worker() {
  records_to_road_.reset();
  {
    std::lock_guard lock(road_.mutex_);
    road_.ended_ = true;
  }
  road_.arrived_.notify_one();
}

void NestedRoad::ask_stop() noexcept {
  {
    std::lock_guard lock(mutex_);
    stop_.store(true, std::memory_order_relaxed);
  }
  forwarded_.notify_all();
}

void NestedRoad::divert(const vlog::Record& record) noexcept {
  try {
    vlog::OwnedRecord queued(record);
    std::unique_lock lock(mutex_);
    records_.push_back(std::move(queued));
    const std::uint64_t mine = ++handed_;
    arrived_.notify_one();
    forwarded_.wait(lock, [&] { return forwarded_count_ >= mine || stop_asked(); });
  } catch (...) {
    // Out of memory: the record is dropped.
  }
}

void NestedRoad::wait(KeptInterrupt::WaitTest& test) {
  std::deque<vlog::OwnedRecord> batch;
  for (;;) {
    bool ended = false;
    {
      std::unique_lock lock(mutex_);
      arrived_.wait_for(lock, SignalCheck::kPeriod,
                        [&] { return ended_ || !records_.empty(); });
      batch.swap(records_);
      ended = ended_;
    }
    // Forwarded on this thread, with no lock of ours held: the sink takes
    // the interpreter lock for each record.
    if (vlog::Sink* sink = vlog::sink()) {
      for (const vlog::OwnedRecord& r : batch) sink->write(r.view());
    }
    // Asked before the worker goes on: an interrupt a handler raised for
    // the records stops the request before what follows them.
    if (!stop_asked() && test()) ask_stop();
    if (!batch.empty()) {
      {
        std::lock_guard lock(mutex_);
        forwarded_count_ += batch.size();
      }
      forwarded_.notify_all();
      batch.clear();
    }
    // Every record of the worker was handed over before it ended.
    if (ended) return;
  }
}

}  // namespace vorla_rs
