// The resend guard's reading of libcurl's refusal line, attempt by attempt,
// on a handle that has sent nothing.
#include "engine_client/http/resend_guard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_client/http/curl_handles.hpp"
#include "engine_client/http/curl_memory.hpp"

namespace engine_client::http {
namespace {

// What happens around an attempt: it begins (libcurl asks the guard), an
// answer line arrives, or libcurl writes its refusal line.
enum class Step { Begin, AnswerLine, RefusedLine };

// The guard's verdict on each Begin, in order (true: the attempt goes ahead).
std::vector<bool> verdicts(const std::vector<Step>& steps) {
  // Started as the transport starts it, whichever test runs first.
  EXPECT_EQ(start_libcurl(), CURLE_OK);
  const EasyHandle h(curl_easy_init());
  ResendGuard guard{h.get(), true};
  std::vector<bool> out;
  std::string line = "REFUSED_STREAM, retrying a fresh connect\n";
  for (const Step step : steps) {
    switch (step) {
      case Step::Begin:
        out.push_back(ResendGuard::before(&guard, nullptr, nullptr, 0, 0) == CURL_PREREQFUNC_OK);
        break;
      case Step::AnswerLine:
        guard.answer_line();
        break;
      case Step::RefusedLine:
        ResendGuard::commentary(h.get(), CURLINFO_TEXT, line.data(), line.size(), &guard);
        break;
    }
  }
  return out;
}

TEST(ResendGuard, ARefusedStreamIsSentOnceMore) {
  using enum Step;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<bool> verdicts;
  };
  const Case cases[] = {
      {"refused once", {Begin, RefusedLine, Begin}, {true, true}},
      {"refused twice", {Begin, RefusedLine, Begin, RefusedLine, Begin}, {true, true, false}},
      // A line that belongs to no attempt, or to one that was answered,
      // lets nothing through that would not go anyway.
      {"line before any attempt",
       {RefusedLine, Begin, RefusedLine, Begin, RefusedLine, Begin},
       {true, true, false}},
      {"answered attempt",
       {Begin, AnswerLine, RefusedLine, Begin, RefusedLine, Begin},
       {true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verdicts(c.steps), c.verdicts);
  }
}

}  // namespace
}  // namespace engine_client::http
