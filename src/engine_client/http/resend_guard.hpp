// Keeps a POST that may have reached the server from being sent twice.
//
// libcurl sends a request again by itself, on a fresh connection, when a
// reused one ends before any answer byte. Before each attempt the guard
// looks at the one before: when it put request bytes on the wire and no
// answer byte came back, the attempt is refused and the request fails
// instead. A connection that failed before anything went out is replaced as
// libcurl always does, and an attempt after an answer (a redirect) goes
// ahead.
//
// The one sure case of a request the server did not process is an HTTP/2
// stream it refused (REFUSED_STREAM) before any answer byte: libcurl then
// says so in its running commentary and sends again on a new connection.
// That is let through once, for every method; a second refusal fails.
// libcurl keeps its note of a refused stream on the easy handle, where a
// later request would find it: the transport closes the handle after any
// exchange that failed or made more than one attempt.
#pragma once

#include <curl/curl.h>

#include <cstddef>

namespace engine_client::http {

struct ResendGuard {
  CURL* handle;
  bool post;
  long sent_before = 0;   // request bytes on the wire when the last attempt began
  int attempts = 0;       // begun so far
  bool answered = false;  // the last attempt had an answer byte
  // The attempt after which libcurl said the stream was refused (0: none).
  // It counts for that attempt alone, and only where no answer byte came.
  int refused_attempt = 0;
  int refused_streams = 0;
  bool resend_refused = false;  // an attempt was stopped: the request failed

  // libcurl's pre-request callback; `self` is the guard.
  static int before(void* self, char*, char*, int, int);
  // A line of an answer's head arrived.
  void answer_line() noexcept { answered = true; }
  // libcurl's debug callback (verbose mode): its commentary is read for the
  // refusal line and otherwise dropped, since it holds header values.
  static int commentary(CURL*, curl_infotype type, char* data, std::size_t size, void* self);
};

}  // namespace engine_client::http
