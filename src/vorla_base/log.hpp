// The logging facade of the library: a level, a target naming the emitting
// module path ("_vorla_rs::api_client") and a message, handed to one
// process-wide sink. The Python module installs its bridge to Python
// `logging` as that sink; without a sink every record is dropped.
//
//   log::info("_vorla_rs::api_client", "created API client");
//   log::debug(kTarget, [&] { return "request to " + url; });  // built only when enabled
//
// A disabled level costs one relaxed atomic load. Never log while holding a
// mutex: the sink may take the interpreter lock, and a thread holding that
// lock may be waiting for the same mutex.
//
// A thread may divert its records from the sink: while a DivertScope lives on
// it, the thread's records go to that scope's Diverter, which may keep them
// (as OwnedRecord) and hand them to the sink later, from another thread:
//
//   class ToCaller final : public log::Diverter { void divert(const Record& r) override; };
//   ToCaller to_caller;
//   log::DivertScope diverted(to_caller);  // this thread's records go to to_caller
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vorla_base::log {

// Ordered by verbosity; `Off` only as a maximum level.
enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
  std::string_view file;  // empty when unknown
  std::uint32_t line;     // 0 when unknown
};

// A record that owns its texts, to be kept past the call that carried it.
struct OwnedRecord {
  Level level;
  std::string target;
  std::string message;
  std::string file;
  std::uint32_t line;

  explicit OwnedRecord(const Record& record)
      : level(record.level),
        target(record.target),
        message(record.message),
        file(record.file),
        line(record.line) {}
  // Valid while this object lives and is not changed.
  Record view() const noexcept { return {level, target, message, file, line}; }
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Called from any thread, with no lock of this library held. Throws
  // nothing of its own, but not noexcept: a sink that takes an interpreter
  // lock may see its thread ended by a forced unwind, which must pass.
  virtual void write(const Record& record) = 0;
  // Whether `write` could forward the record, asked on a diverted thread
  // before its Diverter gets the record, so that records the sink would drop
  // are dropped there and hold nobody up. Quick, and when unsure, yes.
  virtual bool wants(const Record& /*record*/) { return true; }
};

// Receives the records of the threads it is installed on (DivertScope)
// instead of the sink.
class Diverter {
 public:
  // Called on the diverted thread, with no lock of this library held, for
  // each record the sink wants; the record's texts live only for the call.
  virtual void divert(const Record& record) = 0;

 protected:
  Diverter() = default;
  ~Diverter() = default;
  Diverter(const Diverter&) = default;
  Diverter& operator=(const Diverter&) = default;
};

// While it lives, the records written on the thread that made it go to
// `to` rather than to the sink; its end restores the diverter it replaced
// (scopes nest, innermost wins). Records of other threads are not affected.
// Ends on the thread that made it, in reverse order of making.
class DivertScope {
 public:
  explicit DivertScope(Diverter& to) noexcept;
  ~DivertScope();
  DivertScope(const DivertScope&) = delete;
  DivertScope& operator=(const DivertScope&) = delete;

 private:
  Diverter* previous_;
};

// Installs the process's one sink; it is kept until the process ends (threads
// may still log while the process exits). Returns false, dropping `sink`,
// when a sink is already installed.
bool install_sink(std::unique_ptr<Sink> sink) noexcept;
// The installed sink, or null.
Sink* sink() noexcept;

// Records above the maximum level are dropped before their message is built.
// Starts at Off; the installer of a sink raises it.
void set_max_level(Level level) noexcept;
Level max_level() noexcept;

// Where a record was emitted. Our own rather than std::source_location, which
// clang before 15 cannot compile with libstdc++; the builtins exist in g++,
// clang and MSVC and, as default arguments, give the caller's position.
struct SourceLocation {
  const char* file = "";
  std::uint32_t line = 0;
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          std::uint32_t line = __builtin_LINE()) noexcept {
    return {file, line};
  }
};

namespace detail {
inline std::atomic<std::uint8_t> max_level{0};
}

inline bool enabled(Level level) noexcept {
  return static_cast<std::uint8_t>(level) <= detail::max_level.load(std::memory_order_relaxed);
}

// Hands one record to the calling thread's diverter if it has one and the
// sink wants the record, else to the sink (the level is not checked again).
// Without a sink the record is dropped, diverted or not.
void write(Level level, std::string_view target, std::string_view message,
           const SourceLocation& where);

// `message` is text, or a callable returning text that runs only when the
// level is enabled.
template <class M>
void emit(Level level, std::string_view target, M&& message,
          const SourceLocation& where = SourceLocation::current()) {
  if (!enabled(level)) return;
  if constexpr (std::is_invocable_v<M>) {
    const auto& text = std::forward<M>(message)();
    write(level, target, std::string_view(text), where);
  } else {
    write(level, target, std::string_view(message), where);
  }
}

#define VORLA_LOG_LEVEL_FUNCTION(name, level)                                      \
  template <class M>                                                               \
  void name(std::string_view target, M&& message,                                  \
            const SourceLocation& where = SourceLocation::current()) { \
    emit(level, target, std::forward<M>(message), where);                          \
  }
VORLA_LOG_LEVEL_FUNCTION(error, Level::Error)
VORLA_LOG_LEVEL_FUNCTION(warn, Level::Warn)
VORLA_LOG_LEVEL_FUNCTION(info, Level::Info)
VORLA_LOG_LEVEL_FUNCTION(debug, Level::Debug)
VORLA_LOG_LEVEL_FUNCTION(trace, Level::Trace)
#undef VORLA_LOG_LEVEL_FUNCTION

}  // namespace vorla_base::log
