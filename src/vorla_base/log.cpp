#include "vorla_base/log.hpp"

namespace vorla_base::log {
namespace {

// The installed sink. It is deliberately never destroyed: a worker thread may
// still log while static destructors run at exit.
std::atomic<Sink*> installed{nullptr};

}  // namespace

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
  s->write({level, target, message, where.file, where.line});
}

}  // namespace vorla_base::log
