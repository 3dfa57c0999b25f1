// Lets a process started by fork() leave its parent's connections alone:
// every live transport is listed, and in the child each one is told to
// forget what it holds of the parent's, before anything else runs there.
#pragma once

namespace engine_client::http {

class ForkListener {
 public:
  // In a child just made by fork(), its only thread; the registry's lock is
  // held.
  virtual void forget_parent_state() noexcept = 0;

 protected:
  ForkListener() = default;
  ~ForkListener() = default;
  ForkListener(const ForkListener&) = default;
  ForkListener& operator=(const ForkListener&) = default;
};

// Lists and unlists a listener; it must be unlisted before it goes.
void list_for_fork(ForkListener* listener);
void unlist_for_fork(ForkListener* listener);

}  // namespace engine_client::http
