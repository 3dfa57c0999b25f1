// The rules an exchange's answer heads must keep, fed line by line as
// libcurl hands them over.
#include "engine_client/http/answer_heads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace engine_client::http {
namespace {

// What the heads say after the lines, and which line (from 0) ended the
// transfer, if any.
struct Outcome {
  int refused_at = -1;
  int status = 0;
  bool final_head = false;
  bool lengths_differ = false;
  bool too_large = false;
};

Outcome feed(const std::vector<std::string>& lines) {
  AnswerHeads heads;
  Outcome out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!heads.read_line(lines[i])) {
      out.refused_at = static_cast<int>(i);
      break;
    }
  }
  out.status = heads.status();
  out.final_head = heads.final_head_arrived();
  out.lengths_differ = heads.lengths_differ();
  out.too_large = heads.too_large();
  return out;
}

TEST(AnswerHeads, StatusRedirectsAndInterimAnswers) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int status;
    bool final_head;
  };
  const Case cases[] = {
      {"final", {"HTTP/1.1 200 OK\r\n", "Content-Type: text/csv\r\n", "\r\n"}, 200, true},
      {"http2 status line", {"HTTP/2 204\r\n", "\r\n"}, 204, true},
      {"bare line feeds", {"HTTP/1.0 201 Created\n", "\n"}, 201, true},
      {"head not ended", {"HTTP/1.1 200 OK\r\n", "Content-Type: text/csv\r\n"}, 200, false},
      {"redirect followed", {"HTTP/1.1 302 Found\r\n", "location: /b\r\n", "\r\n"}, 302, false},
      {"redirect then final",
       {"HTTP/1.1 307 Temporary Redirect\r\n", "Location: /b\r\n", "\r\n", "HTTP/1.1 200 OK\r\n",
        "\r\n"},
       200,
       true},
      {"redirect status without Location", {"HTTP/1.1 302 Found\r\n", "\r\n"}, 302, true},
      {"not modified is final",
       {"HTTP/1.1 304 Not Modified\r\n", "Location: /b\r\n", "\r\n"},
       304,
       true},
      {"interim answer", {"HTTP/1.1 100 Continue\r\n", "\r\n"}, 100, false},
      {"interim then final",
       {"HTTP/1.1 103 Early Hints\r\n", "Link: </s.css>\r\n", "\r\n", "HTTP/1.1 200 OK\r\n",
        "\r\n"},
       200,
       true},
      {"no code", {"HTTP/1.1 OK\r\n", "\r\n"}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = feed(c.lines);
    EXPECT_EQ(out.refused_at, -1);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.final_head, c.final_head);
  }
}

TEST(AnswerHeads, ContentLengthsMustAgreeWithinAHead) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int refused_at;
  };
  const Case cases[] = {
      {"one", {"HTTP/1.1 200 OK\r\n", "Content-Length: 13\r\n", "\r\n"}, -1},
      {"two alike, any case and blanks",
       {"HTTP/1.1 200 OK\r\n", "Content-Length: 13\r\n", "content-length:13 \r\n", "\r\n"},
       -1},
      {"a list of one value",
       {"HTTP/1.1 200 OK\r\n", "Content-Length: 13,13\r\n", "Content-Length: 13\r\n"},
       -1},
      {"two that differ",
       {"HTTP/1.1 200 OK\r\n", "Content-Length: 13\r\n", "Content-Length: 17\r\n"},
       2},
      {"a list that differs", {"HTTP/1.1 200 OK\r\n", "Content-Length: 13, 17\r\n"}, 1},
      {"each head its own",
       {"HTTP/1.1 301 Moved\r\n", "Location: /b\r\n", "Content-Length: 0\r\n", "\r\n",
        "HTTP/1.1 200 OK\r\n", "Content-Length: 13\r\n", "\r\n"},
       -1},
      {"trailer fields after the body",
       {"HTTP/1.1 200 OK\r\n", "Content-Length: 13\r\n", "\r\n", "Content-Length: 17\r\n"},
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = feed(c.lines);
    EXPECT_EQ(out.refused_at, c.refused_at);
    EXPECT_EQ(out.lengths_differ, c.refused_at != -1);
    EXPECT_FALSE(out.too_large);
  }
}

// A head of `bytes` in lines of at most 10 KiB, status line and blank line
// included.
std::vector<std::string> head_of(std::size_t bytes, const std::string& status_line) {
  std::vector<std::string> lines{status_line};
  std::size_t left = bytes - status_line.size() - 2;
  for (int i = 0; left > 0; ++i) {
    const std::string name = "X-Field-" + std::to_string(i) + ": ";
    const std::size_t size = std::min<std::size_t>(left, 10 * 1024);
    lines.push_back(name + std::string(size - name.size() - 2, 'v') + "\r\n");
    left -= size;
  }
  lines.push_back("\r\n");
  return lines;
}

std::vector<std::string> joined(std::vector<std::vector<std::string>> heads) {
  std::vector<std::string> lines;
  for (auto& head : heads) lines.insert(lines.end(), head.begin(), head.end());
  return lines;
}

// The limit holds for each answer's head on its own (with its trailer
// fields), wherever the head stands in a chain of redirects and interim
// answers.
TEST(AnswerHeads, HeadSizeLimitPerAnswer) {
  constexpr std::size_t kLimit = AnswerHeads::kMaxBytes;
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string redirect = "HTTP/1.1 307 Temporary Redirect\r\n";
  const std::string interim = "HTTP/1.1 103 Early Hints\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int refused_at;
  };
  const std::vector<std::string> past = head_of(kLimit + 1, ok);
  const std::vector<std::string> three_redirects =
      joined({head_of(100'000, redirect), head_of(100'000, redirect), head_of(100'000, redirect),
              head_of(100'000, ok)});
  const std::vector<std::string> redirect_then_past = joined({head_of(100'000, redirect), past});
  std::vector<std::string> trailers = head_of(kLimit - 10, ok);
  trailers.push_back("X-Trailer: 0123456789\r\n");
  const Case cases[] = {
      {"at the limit", head_of(kLimit, ok), -1},
      {"one byte past: the blank line crosses it", past, static_cast<int>(past.size()) - 1},
      {"three redirects, each below", three_redirects, -1},
      {"interim answers, each below",
       joined({head_of(kLimit, interim), head_of(kLimit, interim), head_of(kLimit, ok)}), -1},
      {"past it after a redirect", redirect_then_past,
       static_cast<int>(redirect_then_past.size()) - 1},
      {"trailer fields past it", trailers, static_cast<int>(trailers.size()) - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = feed(c.lines);
    EXPECT_EQ(out.refused_at, c.refused_at);
    EXPECT_EQ(out.too_large, c.refused_at != -1);
  }
}

}  // namespace
}  // namespace engine_client::http
