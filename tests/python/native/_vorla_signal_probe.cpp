// Test-only module: a native library's SIGINT handler that calls the one it
// replaced, as many do, and can keep a thread of its own inside it.
#include <atomic>
#include <optional>
#include <thread>

#include "probe_module.hpp"

#if !defined(_WIN32)
#include <csignal>
#endif

using namespace vorla_rs::bind;

namespace {

#if !defined(_WIN32)

// The action that install() displaced; chained() reads it to decide whom to call next.
struct sigaction replaced {};
std::atomic<int> seen{0};
std::atomic<bool> hold_once{false};
std::atomic<bool> hold{false};
std::atomic<bool> held{false};
std::optional<std::thread> holder;

// The signal is counted before any waiting, so a held one already shows in seen_count(). The
// exchange lets a single call claim the hold; SIGINTs taken by other threads meanwhile pass
// straight through.
void chained(int signum, siginfo_t* info, void* context) {
  ++seen;
  if (hold_once.exchange(false)) {
    held = true;
    while (hold) {
    }
  }
  // The flag tells which of the two handler fields is valid. SIG_IGN and SIG_DFL are markers and
  // not callable functions, so with either of them the signal ends here.
  if ((replaced.sa_flags & SA_SIGINFO) != 0) {
    replaced.sa_sigaction(signum, info, context);
  } else if (replaced.sa_handler != SIG_IGN && replaced.sa_handler != SIG_DFL) {
    replaced.sa_handler(signum);
  }
}

Ref install(Args&) {
  struct sigaction action {};
  action.sa_sigaction = &chained;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  return to_py(::sigaction(SIGINT, &action, &replaced) == 0);
}

Ref seen_count(Args&) {
  return to_py(seen.load());
}

Ref hold_a_thread(Args&) {
  if (holder) throw RuntimeError("a thread is held already");
  // hold must be set before hold_once: a handler that claims the hold while hold is still false
  // would leave its loop at once.
  hold = true;
  hold_once = true;
  held = false;
  // raise() delivers to the calling thread, so the new thread runs the handler itself. The wait
  // below returns only once it is inside.
  holder.emplace([] { std::raise(SIGINT); });
  while (!held) std::this_thread::yield();
  return to_py(true);
}

Ref release(Args&) {
  // Must come before the join, since the held thread cannot finish while hold is true. Without a
  // held thread this only clears the flag.
  hold = false;
  if (holder) {
    holder->join();
    holder.reset();
  }
  return to_py(true);
}

#else

Ref unsupported(Args&) {
  throw RuntimeError("POSIX signals only");
}
// These aliases reuse the POSIX names, so the definitions below compile unchanged on both
// platforms.
constexpr auto install = &unsupported;
constexpr auto seen_count = &unsupported;
constexpr auto hold_a_thread = &unsupported;
constexpr auto release = &unsupported;

#endif

const FunctionDef kInstall = function<install>(
    "install", "install()\n--\n\nPuts the chaining SIGINT handler in place of the one there.");
const FunctionDef kSeenCount =
    function<seen_count>("seen_count", "seen_count()\n--\n\nSIGINTs the handler has taken.");
const FunctionDef kHoldAThread = function<hold_a_thread>(
    "hold_a_thread",
    "hold_a_thread()\n--\n\nA thread of the module's own takes a SIGINT and stays inside the handler.");
const FunctionDef kRelease =
    function<release>("release", "release()\n--\n\nLets the held thread go on, and joins it.");

PyModuleDef probe_def = vorla_probe::module_def("_vorla_signal_probe", "Signal probe.");

}  // namespace

PyMODINIT_FUNC PyInit__vorla_signal_probe(void) {
  return vorla_probe::start(probe_def, [](Module& mod) {
    mod.add(kInstall);
    mod.add(kSeenCount);
    mod.add(kHoldAThread);
    mod.add(kRelease);
  });
}
