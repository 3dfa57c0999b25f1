#include "vorla_base/log.hpp"

namespace vorla_base::log {
namespace {

// The installed sink. It is deliberately never destroyed: a worker thread may
// still log while static destructors run at exit.
std::atomic<Sink*> installed{nullptr};

// The calling thread's diverter, if any.
thread_local Diverter* diverted_to = nullptr;

}  // namespace

DivertScope::DivertScope(Diverter& to) noexcept : previous_(diverted_to) {
  diverted_to = &to;
}

DivertScope::~DivertScope() {
  diverted_to = previous_;
}

bool install_sink(std::unique_ptr<Sink> sink) noexcept {
  Sink* expected = nullptr;
  if (!installed.compare_exchange_strong(expected, sink.get(), std::memory_order_acq_rel)) {
    return false;  // `sink` is destroyed here
  }
  static_cast<void>(sink.release());  // now owned by the process
  return true;
}

Sink* sink() noexcept {
  return installed.load(std::memory_order_acquire);
}

void set_max_level(Level level) noexcept {
  detail::max_level.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
}

Level max_level() noexcept {
  return static_cast<Level>(detail::max_level.load(std::memory_order_relaxed));
}

void write(Level level, std::string_view target, std::string_view message,
           const SourceLocation& where) {
  Sink* s = sink();
  if (s == nullptr) return;
  const Record record{level, target, message, where.file, where.line};
  if (Diverter* d = diverted_to) {
    if (s->wants(record)) d->divert(record);
    return;
  }
  s->write(record);
}

}  // namespace vorla_base::log
