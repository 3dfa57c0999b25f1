#include "vorla_rs/execute/token_saves.hpp"

#include <utility>

#include "engine_client/auth/outliving_work.hpp"
#include "vorla_rs/bind/kit.hpp"
#include "vorla_rs/execute/interrupt.hpp"

namespace vorla_rs {
namespace {

using bind::Args;
using bind::check;
using bind::Ref;

// Lock released, Ctrl-C ends it; what is still running then goes on while
// the interpreter ends (its records dropped by the bridge).
Ref await_token_saves(Args&) {
  KeptInterrupt kept;
  {
    KeptInterrupt::WaitTest test;
    bind::ReleaseGil unlocked;
    const vorla_base::InterruptCheck check(std::move(test));
    static_cast<void>(engine_client::auth::await_outliving_work());
  }
  KeptInterrupt::raise_kept();
  return bind::none();
}

const bind::FunctionDef kAwaitTokenSaves = bind::function<&await_token_saves>(
    "_await_token_saves",
    "_await_token_saves()\n--\n\nWaits for token refreshes still saving (run at exit).");

}  // namespace

void register_token_save_wait() {
  static bool registered = false;  // an import retried after a failed one
  if (registered) return;
  Ref atexit = check(PyImport_ImportModule("atexit"));
  Ref hook = bind::new_function(kAwaitTokenSaves, nullptr);
  check(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
  registered = true;
}

}  // namespace vorla_rs
