#include "vorla_rs/log_bridge.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "vorla_base/log.hpp"
#include "vorla_rs/execute/interrupt.hpp"

namespace vorla_rs {
namespace {

namespace vlog = vorla_base::log;
using bind::Args;
using bind::check;
using bind::Forever;
using bind::PythonError;
using bind::Ref;

// Set by the atexit hook: from then on no record takes the interpreter lock,
// which a foreign thread must not do while the interpreter finalises.
std::atomic<bool> stopped{false};
// Records between the `stopped` check and the release of the interpreter lock.
std::atomic<int> in_flight{0};
thread_local int in_flight_here = 0;

class InFlight {
 public:
  InFlight() noexcept {
    in_flight.fetch_add(1);
    ++in_flight_here;
  }
  ~InFlight() {
    --in_flight_here;
    in_flight.fetch_sub(1);
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
};

constexpr std::array<int, 6> kPythonLevel = {0, 40, 30, 20, 10, 5};  // by vlog::Level

std::string logger_name(std::string_view target) {
  std::string name;
  name.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == ':' && i + 1 < target.size() && target[i + 1] == ':') {
      name += '.';
      ++i;
    } else {
      name += target[i];
    }
  }
  return name;
}

// Levels known to be off, by target, readable without the interpreter lock:
// a request thread whose records Python filters out then never waits for
// the lock (with several threads, each such wait is a hand-off between
// them). Learned under the lock; a reset starts a new generation, so an
// answer asked for before the reset is not kept after it.
//
// Every record of every thread asks, so the question takes no lock: each
// thread reads its own copy of the table, taken again under the lock only
// after the table changed (once per target and level learned, and per reset).
class KnownOff {
 public:
  bool contains(std::string_view target, std::size_t level) {
    thread_local Copy copy;
    const std::uint64_t version = version_.load();
    if (copy.owner != this || copy.version != version) {
      std::lock_guard lock(mutex_);
      copy.off = off_;
      copy.version = version_.load();
      copy.owner = this;
    }
    const auto it = copy.off.find(target);
    return it != copy.off.end() && ((it->second >> level) & 1U) != 0;
  }
  std::uint64_t generation() {
    std::lock_guard lock(mutex_);
    return generation_;
  }
  void add(std::string_view target, std::size_t level, std::uint64_t asked_in) {
    std::lock_guard lock(mutex_);
    if (asked_in != generation_) return;
    auto it = off_.find(target);
    if (it == off_.end()) it = off_.emplace(std::string(target), std::uint8_t{0}).first;
    it->second = static_cast<std::uint8_t>(it->second | (1U << level));
    version_.fetch_add(1);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    off_.clear();
    ++generation_;
    version_.fetch_add(1);
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  using Table = std::unordered_map<std::string, std::uint8_t, Hash, std::equal_to<>>;
  // A thread's copy; `owner` tells copies of distinct tables apart.
  struct Copy {
    const KnownOff* owner = nullptr;
    std::uint64_t version = 0;
    Table off;
  };

  std::mutex mutex_;
  Table off_;
  std::uint64_t generation_ = 0;
  // Changed with every change of the table, under the lock.
  std::atomic<std::uint64_t> version_{0};
};

// Text from the library as a str; invalid UTF-8 never fails.
Ref text(std::string_view s) {
  return check(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
}

class LogBridge final : public vlog::Sink {
 public:
  explicit LogBridge(PyObject* logging) : logging_(Ref::borrow(logging)) {}

  // Asked for a diverted thread's records too, on that thread: what Python
  // filters out never waits for the thread that forwards them.
  bool wants(const vlog::Record& record) override {
    if (stopped.load() || !Py_IsInitialized()) return false;
    return !known_off_.contains(record.target, static_cast<std::size_t>(record.level));
  }

  void write(const vlog::Record& record) override {
    InFlight counted;
    if (!wants(record)) return;
    bind::AcquireGil locked;
    // The thread may be inside Python code with an exception pending: keep it.
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    try {
      forward(record);
    } catch (const PythonError& e) {
      e.restore();
      // Ctrl-C or an exit asked for in a handler ends the execution that
      // wrote the record; other handler faults only drop the record.
      if (!KeptInterrupt::keep_pending_interrupt()) {
        Ref context = Ref::steal(PyUnicode_FromFormat("forwarding a log record to logger '%s'",
                                                      logger_name(record.target).c_str()));
        PyErr_WriteUnraisable(context.get());
        PyErr_Clear();  // in case the context could not be made
      }
    }
    VORLA_PASS_FORCED_UNWIND
    catch (...) {
      PyErr_Clear();  // out of memory: the record is dropped
    }
    PyErr_Restore(type, value, traceback);
  }

  // With the interpreter lock held. Readers keep the old cache alive.
  void reset() {
    cache_ = std::make_shared<Cache>();
    known_off_.clear();
  }

 private:
  struct Logger {
    Ref object;
    std::array<std::int8_t, 6> enabled{-1, -1, -1, -1, -1, -1};  // -1: not asked yet
  };
  using Cache = std::unordered_map<std::string, std::shared_ptr<Logger>>;

  // With the interpreter lock held. Every Python call below may let another
  // thread run and touch the cache, so entries are held by shared_ptr and no
  // iterator outlives a call.
  void forward(const vlog::Record& record) {
    const auto level = static_cast<std::size_t>(record.level);
    if (level == 0 || level >= kPythonLevel.size()) return;
    const std::uint64_t generation = known_off_.generation();
    std::string name = logger_name(record.target);
    std::shared_ptr<Cache> cache = cache_;
    std::shared_ptr<Logger> logger;
    if (auto it = cache->find(name); it != cache->end()) {
      logger = it->second;
    } else {
      logger = std::make_shared<Logger>();
      logger->object = check(PyObject_CallMethod(logging_.get(), "getLogger", "s", name.c_str()));
      logger = cache->try_emplace(name, logger).first->second;
    }
    Ref py_level = bind::to_py(kPythonLevel[level]);
    if (logger->enabled[level] < 0) {
      Ref answer =
          check(PyObject_CallMethod(logger->object.get(), "isEnabledFor", "O", py_level.get()));
      int on = PyObject_IsTrue(answer.get());
      if (on < 0) throw PythonError();
      logger->enabled[level] = static_cast<std::int8_t>(on);
    }
    if (logger->enabled[level] == 0) {
      known_off_.add(record.target, level, generation);
      return;
    }

    Ref py_name = text(name);
    Ref file = record.file.empty() ? bind::none() : text(record.file);
    Ref line = bind::to_py(record.line);
    Ref message = text(record.message);
    Ref no_args = check(PyTuple_New(0));
    Ref make = check(PyObject_GetAttrString(logger->object.get(), "makeRecord"));
    Ref made = check(PyObject_CallFunctionObjArgs(
        make.get(), py_name.get(), py_level.get(), file.get(), line.get(), message.get(),
        no_args.get(), Py_None, Py_None, Py_None, nullptr));
    check(PyObject_CallMethod(logger->object.get(), "handle", "O", made.get()));
  }

  Forever logging_;
  std::shared_ptr<Cache> cache_ = std::make_shared<Cache>();
  KnownOff known_off_;
};

// The bridge this library instance installed; owned by the facade.
LogBridge* our_bridge = nullptr;

// atexit hook: stop forwarding, then let the records already past the check
// finish (they need the interpreter lock, which we give up while waiting).
Ref stop_forwarding(Args&) {
  stopped.store(true);
  if (in_flight.load() > in_flight_here) {
    bind::ReleaseGil unlocked;
    while (in_flight.load() > in_flight_here) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return bind::none();
}

const bind::FunctionDef kStopForwarding = bind::function<&stop_forwarding>(
    "_stop_log_forwarding",
    "_stop_log_forwarding()\n--\n\nStops forwarding native log records (run at exit).");

Ref reset_rust_log_filter(Args&) {
  reset_log_filter();
  return bind::none();
}

}  // namespace

void install_log_bridge(PyObject* logging_module) {
  if (our_bridge != nullptr) return;
  vorla_prepare_native_threads();
  Ref atexit = check(PyImport_ImportModule("atexit"));
  Ref hook = bind::new_function(kStopForwarding, nullptr);
  check(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));

  auto bridge = std::make_unique<LogBridge>(logging_module);
  LogBridge* installed = bridge.get();
  if (!vlog::install_sink(std::move(bridge))) {
    throw bind::Panic("Failed to install the log bridge: another logger is already installed");
  }
  our_bridge = installed;
  vlog::set_max_level(vlog::Level::Debug);
}

void reset_log_filter() {
  if (our_bridge != nullptr) our_bridge->reset();
}

const bind::FunctionDef kResetRustLogFilter = bind::function<&reset_rust_log_filter>(
    "reset_rust_log_filter",
    "reset_rust_log_filter()\n--\n\n"
    "Forget the cached logger levels of the native log bridge.\n\n"
    "Call this after reconfiguring Python logging (for example after changing a\n"
    "logger's level) so that native log records follow the new effective levels.");

}  // namespace vorla_rs
