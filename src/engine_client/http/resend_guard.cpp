/*
 * Weighs each new libcurl attempt against the byte count saved at the last one and any refusal
 * mark the debug callback left in between.
 */
#include "engine_client/http/resend_guard.hpp"

#include <string_view>

namespace engine_client::http {

int ResendGuard::before(void* self, char*, char*, int, int) {
  auto& g = *static_cast<ResendGuard*>(self);
  long sent = 0;  // the requests of all attempts so far
  curl_easy_getinfo(g.handle, CURLINFO_REQUEST_SIZE, &sent);
  const bool refused = g.attempts > 0 && g.refused_attempt == g.attempts && !g.answered;
  if (refused) {
    if (++g.refused_streams > 1) {
      g.resend_refused = true;
      return CURL_PREREQFUNC_ABORT;
    }
  } else if (g.post && g.attempts > 0 && !g.answered && sent > g.sent_before) {
    // The count is cumulative: from sent_before 0, a 300 here means the last attempt wrote bytes,
    // while 0 lets the retry through.
    g.resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  ++g.attempts;
  g.sent_before = sent;
  g.answered = false;
  return CURL_PREREQFUNC_OK;
}

int ResendGuard::commentary(CURL*, curl_infotype type, char* data, std::size_t size, void* self) {
  if (type == CURLINFO_TEXT &&
      std::string_view(data, size).starts_with("REFUSED_STREAM, retrying")) {
    auto& g = *static_cast<ResendGuard*>(self);
    // Once before() lets the retry through and raises attempts, this mark no longer matches, so it
    // needs no reset.
    g.refused_attempt = g.attempts;
  }
  return 0;
}

}  // namespace engine_client::http
