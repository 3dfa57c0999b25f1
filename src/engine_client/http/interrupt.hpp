// Ends requests early at the caller's wish. A caller installs a test for its
// thread; the transport asks it before a request starts and about every
// kInterruptTestMs while the request waits. Once the test says yes, the
// request and every later one of the scope fail at once as interrupted, and
// the interrupted request's connection is closed, never reused. The test
// lives in the base layer, so that the waits there (file locks, pipes) ask
// it too.
//
//   http::InterruptCheck check([&] { return user_pressed_stop(); });
//   auto answer = client.send(std::move(request));  // ends soon after a stop
#pragma once

#include "vorla_base/wait.hpp"

namespace engine_client::http {

using vorla_base::InterruptCheck;
using vorla_base::kInterruptTestMs;

}  // namespace engine_client::http
