// The interpreter lock.
//
//   { ReleaseGil unlocked;  curl_easy_perform(h); }   // long native work
//   { AcquireGil locked;    call_python(); }          // from a foreign thread
//
// Never hold a native mutex while taking the interpreter lock, and take native
// locks with the interpreter lock released.
//
// Taking the lock back may end the thread with a forced unwind (a daemon
// thread while the interpreter finalises): these are deliberately not
// noexcept, nor may any frame between them and the interpreter be (error.hpp).
#pragma once

#include "vorla_rs/bind/compat.hpp"

namespace vorla_rs::bind {

// Releases the interpreter lock for its lifetime; the calling thread must
// hold it. No Python object may be touched inside.
class ReleaseGil {
 public:
  ReleaseGil() noexcept : state_(PyEval_SaveThread()) {}
  ~ReleaseGil() noexcept(false) { PyEval_RestoreThread(state_); }
  ReleaseGil(const ReleaseGil&) = delete;
  ReleaseGil& operator=(const ReleaseGil&) = delete;

 private:
  PyThreadState* state_;
};

// Attaches the calling thread (known to the interpreter or not) and takes the
// interpreter lock for its lifetime. Reentrant.
class AcquireGil {
 public:
  AcquireGil() : state_(PyGILState_Ensure()) {}
  ~AcquireGil() { PyGILState_Release(state_); }
  AcquireGil(const AcquireGil&) = delete;
  AcquireGil& operator=(const AcquireGil&) = delete;

 private:
  PyGILState_STATE state_;
};

}  // namespace vorla_rs::bind
