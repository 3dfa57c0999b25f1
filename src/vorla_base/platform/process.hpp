// Process services: what happens around fork() where the system has it.
#pragma once

namespace vorla_base::platform {

// Registers functions that run around every fork() of the process: `prepare`
// in the parent just before, `parent` in the parent just after, `child` in the
// new child, where the forking thread is the only thread. Any may be null.
// Returns false where processes are never forked (Windows) or the system
// refuses; nothing is registered then.
bool run_around_fork(void (*prepare)(), void (*parent)(), void (*child)()) noexcept;

}  // namespace vorla_base::platform
