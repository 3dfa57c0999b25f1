// Exceptions that must end an execution whatever it is doing, raised where
// the execution cannot take them at once: by a logging handler for one of
// its records (KeyboardInterrupt, SystemExit: anything that is not an
// Exception), or by a signal handler while its request waits (Ctrl-C). The
// first one is kept for the thread, the request is abandoned, and the entry
// point raises it in place of the answer. Later ones are dropped.
//
//   KeptInterrupt kept;                 // the entry point, lock held
//   ... block_on_shared(task) ...       // records and signals may keep one
//   KeptInterrupt::raise_kept();        // raises it, if there is one
#pragma once

#include <optional>

#include "vorla_rs/bind/kit.hpp"
#include "vorla_rs/signal_wait.hpp"

namespace vorla_rs {

class KeptInterrupt {
 public:
  // Both with the interpreter lock held. What the scope did not raise is
  // dropped when the outermost scope of the thread ends.
  KeptInterrupt() noexcept;
  ~KeptInterrupt();
  KeptInterrupt(const KeptInterrupt&) = delete;
  KeptInterrupt& operator=(const KeptInterrupt&) = delete;

  // Throws the kept exception as the pending one, if the thread keeps one.
  static void raise_kept();

  // For the log bridge, lock held, with the handler's exception pending: a
  // KeyboardInterrupt, SystemExit or other non-Exception is taken out and
  // kept when the thread is inside an execution (true); anything else stays
  // pending (false).
  static bool keep_pending_interrupt();

  // Whether the thread keeps an exception; no lock needed.
  static bool kept_here() noexcept;

  // The test a waiting request of this thread makes (lock released): whether
  // the thread keeps an exception. On the main thread, the only one that
  // runs signal handlers, it also runs them when they are due (SignalCheck);
  // an exception they raise is kept. Made with the lock held, when the
  // handlers run for the first time.
  class WaitTest {
   public:
    WaitTest();
    bool operator()();

   private:
    SignalCheck signals_;
  };

  // Keeps `e` for the calling thread unless it keeps one already; no lock needed.
  static void keep(bind::PythonError e) noexcept;
};

}  // namespace vorla_rs
