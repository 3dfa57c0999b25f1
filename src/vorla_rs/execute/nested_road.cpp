#include "vorla_rs/execute/nested_road.hpp"

#include <utility>

namespace vorla_rs {
namespace {

namespace vlog = vorla_base::log;

// The road whose worker the calling thread is, if any.
thread_local NestedRoad* handing_to = nullptr;

}  // namespace

NestedRoad::Worker::Worker(NestedRoad& road) noexcept : road_(road) {
  handing_to = &road;
}

NestedRoad::Worker::~Worker() {
  handing_to = nullptr;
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

bool NestedRoad::hand_over(const vlog::Record& record) noexcept {
  NestedRoad* road = handing_to;
  if (road == nullptr) return false;
  try {
    QueuedRecord queued{record.level, std::string(record.target), std::string(record.message),
                        std::string(record.file), record.line};
    std::unique_lock lock(road->mutex_);
    road->records_.push_back(std::move(queued));
    const std::uint64_t mine = ++road->handed_;
    road->arrived_.notify_one();
    road->forwarded_.wait(lock,
                          [&] { return road->forwarded_count_ >= mine || road->stop_asked(); });
  } catch (...) {
    // Out of memory: the record is dropped.
  }
  return true;
}

void NestedRoad::wait(KeptInterrupt::WaitTest& test) {
  std::deque<QueuedRecord> batch;
  for (;;) {
    bool ended = false;
    {
      std::unique_lock lock(mutex_);
      arrived_.wait_for(lock, KeptInterrupt::kSignalPeriod,
                        [&] { return ended_ || !records_.empty(); });
      batch.swap(records_);
      ended = ended_;
    }
    // Forwarded on this thread, with no lock of ours held: the sink takes
    // the interpreter lock for each record.
    if (vlog::Sink* sink = vlog::sink()) {
      for (const QueuedRecord& r : batch) {
        sink->write({r.level, r.target, r.message, r.file, r.line});
      }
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
