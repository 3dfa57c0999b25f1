// Ends requests early at the caller's wish. A caller installs a test for its
// thread; the transport asks it before a request starts and about every
// kInterruptTestMs while the request waits. Once the test says yes, the
// request and every later one of the scope fail at once as interrupted, and
// the interrupted request's connection is closed, never reused.
//
//   http::InterruptCheck check([&] { return user_pressed_stop(); });
//   auto answer = client.send(std::move(request));  // ends soon after a stop
#pragma once

#include <functional>
#include <utility>

namespace engine_client::http {

inline constexpr long kInterruptTestMs = 50;

class InterruptCheck {
 public:
  // Installed for the calling thread while the object lives; an inner check
  // replaces an outer one until it ends.
  explicit InterruptCheck(std::function<bool()> test) : test_(std::move(test)), outer_(current_) {
    current_ = this;
  }
  ~InterruptCheck() { current_ = outer_; }
  InterruptCheck(const InterruptCheck&) = delete;
  InterruptCheck& operator=(const InterruptCheck&) = delete;

  // Runs the thread's test (false without one); a yes is final for the scope.
  static bool interrupted() {
    InterruptCheck* c = current_;
    if (c == nullptr) return false;
    if (!c->tripped_) c->tripped_ = c->test_();
    return c->tripped_;
  }
  // Whether the thread's test has said yes, without asking it again.
  static bool tripped() noexcept { return current_ != nullptr && current_->tripped_; }

 private:
  std::function<bool()> test_;
  InterruptCheck* outer_;
  bool tripped_ = false;
  static inline thread_local InterruptCheck* current_ = nullptr;
};

}  // namespace engine_client::http
