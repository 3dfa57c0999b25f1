// The one platform file for the note of interrupt signals.
#include "vorla_base/platform/interrupt_signal.hpp"

#include <atomic>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include "vorla_base/platform/process.hpp"
#endif

namespace vorla_base::platform {

namespace {

// Set in a signal handler: lock-free, hence safe there.
std::atomic<bool> arrived{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

bool interrupt_signal_arrived() noexcept {
  return arrived.load(std::memory_order_acquire);
}

bool take_interrupt_signal() noexcept {
  return arrived.exchange(false, std::memory_order_acq_rel);
}

#if defined(_WIN32)

namespace {

// Runs on a thread the system starts for the event. FALSE passes the event
// on to the handlers added before, the C runtime's among them, which raises
// SIGINT for the interpreter's handler; that one runs just after this note.
BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    arrived.store(true, std::memory_order_relaxed);
  }
  return FALSE;
}

}  // namespace

void watch_interrupt_signal() noexcept {
  static const bool added = SetConsoleCtrlHandler(&on_console_event, TRUE) != 0;
  (void)added;
}

#else

namespace {

// The handler ours runs after: the one found where ours first went in, the
// interpreter's own (Python's signal.signal installs that one function for
// every handler it sets). Written once, before ours is in place; the two
// forms of a handler are told apart by SA_SIGINFO.
std::atomic<bool> recorded{false};
std::atomic<void (*)(int)> next_plain{nullptr};
std::atomic<void (*)(int, siginfo_t*, void*)> next_with_info{nullptr};

// The threads with ours on their stack. Ours goes only before the handler
// recorded first, but that may be a library's that later puts itself in
// front again and keeps ours as the one it calls: the chain then leads back
// here, and ends here instead of looping. Kept per thread, so that a signal
// another thread takes meanwhile still goes through; emptied in a forked
// child, whose threads are not these. Not thread_local: a module's static
// TLS block is small, and the test modules each hold a copy of this file.
std::array<std::atomic<long>, 16> inside{};
static_assert(std::atomic<long>::is_always_lock_free);

long this_thread_number() noexcept {
#if defined(__linux__)
  return static_cast<long>(::syscall(SYS_gettid));  // a plain system call: safe in a handler
#else
  return static_cast<long>(reinterpret_cast<std::uintptr_t>(::pthread_self()));
#endif
}

void forget_threads_inside() {
  for (auto& slot : inside) slot.store(0, std::memory_order_relaxed);
}

void on_signal(int signum, siginfo_t* info, void* context) {
  const int saved = errno;
  const long me = this_thread_number();
  bool again = false;
  for (const auto& slot : inside) again = again || slot.load(std::memory_order_acquire) == me;
  if (!again) {
    // A free slot marks this thread; with none free (sixteen threads inside
    // at once) the signal still goes on, unguarded.
    std::atomic<long>* mine = nullptr;
    for (auto& slot : inside) {
      long free = 0;
      if (slot.compare_exchange_strong(free, me, std::memory_order_acq_rel)) {
        mine = &slot;
        break;
      }
    }
    if (auto with_info = next_with_info.load(std::memory_order_acquire)) {
      with_info(signum, info, context);
    } else if (auto plain = next_plain.load(std::memory_order_acquire)) {
      plain(signum);
    }
    if (mine != nullptr) mine->store(0, std::memory_order_release);
  }
  // Noted once the handler in place has taken the signal: a wait that sees
  // the note finds the signal pending there.
  arrived.store(true, std::memory_order_release);
  errno = saved;
}

bool is_next(const struct sigaction& found) {
  if ((found.sa_flags & SA_SIGINFO) != 0) {
    return found.sa_sigaction == next_with_info.load(std::memory_order_acquire);
  }
  return found.sa_handler == next_plain.load(std::memory_order_acquire);
}

}  // namespace

void watch_interrupt_signal() noexcept {
  static const bool forks_watched = run_around_fork(nullptr, nullptr, &forget_threads_inside);
  (void)forks_watched;
  struct sigaction current {};
  if (::sigaction(SIGINT, nullptr, &current) != 0) return;
  // Ignored and default are told by the field's value whatever the flags.
  if (current.sa_handler == SIG_IGN || current.sa_handler == SIG_DFL) return;
  const bool with_info = (current.sa_flags & SA_SIGINFO) != 0;
  if (with_info && current.sa_sigaction == &on_signal) return;
  if (!recorded.load(std::memory_order_acquire)) {
    if (with_info) {
      next_with_info.store(current.sa_sigaction, std::memory_order_release);
    } else {
      next_plain.store(current.sa_handler, std::memory_order_release);
    }
    recorded.store(true, std::memory_order_release);
  } else if (!is_next(current)) {
    // A handler of someone else's: one that chains to what it replaced
    // still runs ours, and ours before it would make the chain a loop; one
    // that does not has taken the signal over. Either way it stays.
    return;
  }
  // The same mask and flags as the handler ours goes before: calls the
  // signal breaks off (EINTR) stay broken off, or restarted, as they were.
  struct sigaction ours = current;
  ours.sa_flags |= SA_SIGINFO;
  ours.sa_sigaction = &on_signal;
  ::sigaction(SIGINT, &ours, nullptr);
}

#endif

}  // namespace vorla_base::platform
