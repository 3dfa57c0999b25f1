// The one platform file for process services.
#include "vorla_base/platform/process.hpp"

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace vorla_base::platform {

bool run_around_fork(void (*prepare)(), void (*parent)(), void (*child)()) noexcept {
#if defined(_WIN32)
  (void)prepare;
  (void)parent;
  (void)child;
  return false;
#else
  return pthread_atfork(prepare, parent, child) == 0;
#endif
}

}  // namespace vorla_base::platform
