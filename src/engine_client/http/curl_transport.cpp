#include "engine_client/http/curl_transport.hpp"

#include <curl/curl.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "engine_client/http/interrupt.hpp"
#include "engine_client/http/secret_mask.hpp"
#include "engine_client/http/system_trust.hpp"
#include "vorla_base/ascii.hpp"
#include "vorla_base/path_text.hpp"
#include "vorla_base/platform/environment.hpp"
#include "vorla_base/platform/files.hpp"
#include "vorla_base/platform/process.hpp"

namespace engine_client::http {

using vorla_base::Error;
using vorla_base::Result;

namespace {

// libcurl reports a line of an answer's head past its size limit as it
// reports a failed allocation (CURLE_OUT_OF_MEMORY, and no text). Its
// allocations pass through these, so that a real failure is known: each
// thread notes its own. Where another user of libcurl in the process (or
// another module built on this library) started it first, these are not
// used, and nothing is noted.
thread_local bool allocation_failed = false;
std::atomic<bool> allocations_noted{false};
thread_local std::size_t failing_reallocs_above = SIZE_MAX;  // tests only

void* noted(void* allocated, bool asked) noexcept {
  if (allocated == nullptr && asked) allocation_failed = true;
  if (!allocations_noted.load(std::memory_order_relaxed)) allocations_noted.store(true);
  return allocated;
}
void* tracked_malloc(std::size_t size) { return noted(std::malloc(size), size != 0); }
void tracked_free(void* p) { std::free(p); }
void* tracked_realloc(void* p, std::size_t size) {
  if (size > failing_reallocs_above) return noted(nullptr, true);
  return noted(std::realloc(p, size), size != 0);
}
void* tracked_calloc(std::size_t count, std::size_t size) {
  return noted(std::calloc(count, size), count != 0 && size != 0);
}
char* tracked_strdup(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(tracked_malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

// libcurl's process-wide start, once; never undone, since worker threads
// may still hold handles while the process exits.
CURLcode global_init() {
  static const CURLcode code = curl_global_init_mem(CURL_GLOBAL_DEFAULT, &tracked_malloc, &tracked_free,
                                                    &tracked_realloc, &tracked_strdup, &tracked_calloc);
  return code;
}

// libcurl gave up on an answer's head at its line limit: a request had gone
// out, and libcurl says so (8.6 on) or reports an allocation that failed
// while none did. Where its allocations are not seen, memory is asked for
// instead: a block far larger than libcurl's limit that can be had now says
// memory was there.
bool head_line_past_limit(CURLcode code, CURL* h) {
  long sent = 0;
  if (curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent) != CURLE_OK || sent == 0) return false;
#if LIBCURL_VERSION_NUM >= 0x080600
  if (code == CURLE_TOO_LARGE) return true;
#endif
  if (code != CURLE_OUT_OF_MEMORY) return false;
  if (allocations_noted.load()) return !allocation_failed;
  constexpr std::size_t kFarLarger = std::size_t{16} << 20;
  return std::unique_ptr<char[]>(new (std::nothrow) char[kFarLarger]) != nullptr;
}

struct EasyDeleter {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct MultiDeleter {
  void operator()(CURLM* h) const noexcept { curl_multi_cleanup(h); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

struct ShareDeleter {
  void operator()(CURLSH* h) const noexcept { curl_share_cleanup(h); }
};
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// The whole file, or nothing when it cannot be read: a folder, a missing
// or unreadable file and a read error all add no trust. A file past the
// size limit is an error that names it (`what` says whose file it is).
Result<std::string> read_trust_file(std::string_view what, const std::string& utf8_path) {
  namespace platform = vorla_base::platform;
  try {
    auto bytes =
        platform::read_file(vorla_base::path_from_utf8(utf8_path), platform::kTrustFileLimit);
    if (bytes) return std::move(bytes).value();
    if (bytes.error() != std::errc::file_too_large) return std::string();
    return Error{"failed to read " + std::string(what) + " " + utf8_path + ": " +
                 platform::too_large_text(platform::kTrustFileLimit)};
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {  // a name the system cannot convert
    return std::string();
  }
}

// The bundle file (CURLINFO_CAINFO) or certificate folder (CURLINFO_CAPATH)
// libcurl verifies against by default; empty where it has none (the Windows
// system store).
std::string default_trust_path(CURLINFO what) {
  EasyHandle probe(curl_easy_init());
  char* path = nullptr;
  if (!probe || curl_easy_getinfo(probe.get(), what, &path) != CURLE_OK || path == nullptr) {
    return {};
  }
  return path;
}

bool is_folder(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_directory(std::filesystem::path(path), error);
}

// A large body is written once from end to end: on Linux, large pages
// spare the thousands of page faults that first writes cost. Elsewhere,
// and where the system declines, nothing changes.
void ask_for_large_pages([[maybe_unused]] char* data, [[maybe_unused]] std::size_t size) noexcept {
#if defined(__linux__)
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  if (size < 4 * kLargePage) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kLargePage - 1) & ~(kLargePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kLargePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

// Where libcurl writes an answer's body. Nothing may unwind through
// libcurl's C frames: a body that does not fit in memory ends the transfer,
// and the allocation failure is raised again once libcurl has returned.
struct BodySink {
  CURL* handle;
  std::string* body;
  bool sized = false;
  bool out_of_memory = false;

  // The body's room is taken once, from Content-Length, so that a large
  // answer is not copied as it grows. The length is only a hint: a body
  // that runs longer still grows, a claim past kMaxReserve is not trusted
  // up front, and room that cannot be had is not needed yet.
  static std::size_t append(char* data, std::size_t size, std::size_t count, void* self) noexcept {
    constexpr curl_off_t kMaxReserve = curl_off_t{1} << 30;
    auto& sink = *static_cast<BodySink*>(self);
    const std::size_t n = size * count;
    if (!sink.sized) {
      sink.sized = true;
      curl_off_t length = -1;
      if (curl_easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
          length > 0) {
        try {
          sink.body->reserve(static_cast<std::size_t>(std::min(length, kMaxReserve)));
          ask_for_large_pages(sink.body->data(), sink.body->capacity());
        } catch (const std::exception&) {  // std::bad_alloc, std::length_error
        }
      }
    }
    try {
      sink.body->append(data, n);
    } catch (const std::exception&) {  // std::bad_alloc, std::length_error
      sink.out_of_memory = true;
      return 0;  // fewer bytes than given: the transfer fails
    }
    return n;
  }
};

// Keeps a POST that may have reached the server from being sent twice.
// libcurl sends a request again by itself, on a fresh connection, when a
// reused one ends before any answer byte. Before each attempt this looks at
// the one before: when it put request bytes on the wire and no answer byte
// came back, the attempt is refused and the request fails instead. A
// connection that failed before anything went out is replaced as libcurl
// always does, and an attempt after an answer (a redirect) goes ahead.
//
// The one sure case of a request the server did not process is an HTTP/2
// stream it refused (REFUSED_STREAM) before any answer byte: libcurl then
// says so in its running commentary and sends again on a new connection.
// That is let through once, for every method; a second refusal fails.
struct Attempts {
  CURL* handle;
  bool post;
  long sent_before = 0;  // request bytes on the wire when the last attempt began
  bool started = false;
  bool answered = false;
  bool stream_refused = false;  // the last attempt's stream, by the server
  int refused_streams = 0;
  bool resend_refused = false;

  static int before(void* self, char*, char*, int, int) {
    auto& a = *static_cast<Attempts*>(self);
    long sent = 0;  // the requests of all attempts so far
    curl_easy_getinfo(a.handle, CURLINFO_REQUEST_SIZE, &sent);
    if (a.stream_refused) {
      a.stream_refused = false;
      if (++a.refused_streams > 1) {
        a.resend_refused = true;
        return CURL_PREREQFUNC_ABORT;
      }
    } else if (a.post && a.started && !a.answered && sent > a.sent_before) {
      a.resend_refused = true;
      return CURL_PREREQFUNC_ABORT;
    }
    a.started = true;
    a.sent_before = sent;
    a.answered = false;
    return CURL_PREREQFUNC_OK;
  }
  static void header(Attempts& a) noexcept { a.answered = true; }
  // libcurl's commentary (verbose mode) is read for this one line and
  // otherwise dropped: it holds header values.
  static int commentary(CURL*, curl_infotype type, char* data, std::size_t size, void* self) {
    if (type == CURLINFO_TEXT && std::string_view(data, size).starts_with("REFUSED_STREAM, retrying")) {
      static_cast<Attempts*>(self)->stream_refused = true;
    }
    return 0;
  }
};

// Lets a process started by fork() leave its parent's connections alone.
// Every live transport is listed; in the child each one starts a pool of its
// own (CurlTransport::forget_parent_pool).
class ForkRegistry;
ForkRegistry& fork_registry();

// What arrived of the answers' heads. libcurl hands every head line to the
// header callback: interim answers (1xx), the redirects it follows and the
// final answer, in that order. A head whose length cannot be known for sure
// (Content-Length values that differ), or heads past a size no real server
// sends, end the transfer.
struct AnswerHeads {
  // Below libcurl's own limit on all heads together (300 KiB), so that the
  // description is ours; a single line past libcurl's line limit (100 KiB)
  // fails in libcurl first.
  static constexpr std::size_t kMaxBytes = 256 * 1024;

  int status = 0;              // of the latest head
  bool location = false;       // the latest head names a Location
  bool complete = false;       // the latest head ended with its blank line
  std::string content_length;  // the latest head's first Content-Length value
  std::size_t bytes = 0;       // of all heads so far
  bool lengths_differ = false;
  bool too_large = false;

  bool is_redirect() const noexcept {
    return status >= 300 && status <= 399 && status != 304 && location;
  }
  // The final answer's status and headers are all in: what fails from here
  // on is its body.
  bool final_head_arrived() const noexcept { return complete && status >= 200 && !is_redirect(); }

  static std::size_t line(char* data, std::size_t size, std::size_t count, void* self) noexcept {
    auto& heads = *static_cast<AnswerHeads*>(self);
    const std::size_t n = size * count;
    const std::string_view text(data, n);
    heads.bytes += n;
    if (heads.bytes > kMaxBytes) {
      heads.too_large = true;
      return 0;  // fewer bytes than given: the transfer fails
    }
    if (text.starts_with("HTTP/")) {
      // "HTTP/1.1 200 OK", "HTTP/2 200": the code follows the first blank.
      const std::size_t blank = std::min(text.find(' '), n);
      int status = 0;
      for (std::size_t i = blank + 1; i < blank + 4 && i < n; ++i) {
        if (!vorla_base::ascii::is_digit(text[i])) break;
        status = status * 10 + (text[i] - '0');
      }
      heads.status = status;
      heads.location = false;
      heads.complete = false;
      heads.content_length.clear();
    } else if (text == "\r\n" || text == "\n") {
      heads.complete = true;
    } else if (heads.complete) {
      // Trailer fields after a body.
    } else if (vorla_base::ascii::starts_with_ignoring_case(text, "location:")) {
      heads.location = true;
    } else if (vorla_base::ascii::starts_with_ignoring_case(text, "content-length:")) {
      if (!heads.same_length(text.substr(15))) {
        heads.lengths_differ = true;
        return 0;
      }
    }
    return n;
  }

  // Whether every value of a Content-Length line ("17", "17, 17") is the
  // head's first one (RFC 9112: a list of one value repeated stands for it).
  bool same_length(std::string_view values) {
    while (!values.empty()) {
      const std::size_t comma = std::min(values.find(','), values.size());
      std::string_view value = values.substr(0, comma);
      values.remove_prefix(std::min(values.size(), comma + 1));
      constexpr std::string_view kBlanks = " \t\r\n";
      value.remove_prefix(std::min(value.size(), value.find_first_not_of(kBlanks)));
      value = value.substr(0, value.find_last_not_of(kBlanks) + 1);
      if (content_length.empty()) {
        content_length = value;
      } else if (value != content_length) {
        return false;
      }
    }
    return true;
  }
};

// The header callback's data: the attempts and the heads read every head
// line.
struct HeadLines {
  Attempts& attempts;
  AnswerHeads& heads;

  static std::size_t line(char* data, std::size_t size, std::size_t count, void* self) noexcept {
    auto& lines = *static_cast<HeadLines*>(self);
    Attempts::header(lines.attempts);
    return AnswerHeads::line(data, size, count, &lines.heads);
  }
};

// Whether `url` is one that requests may go to.
bool is_http_url(std::string_view url) noexcept {
  return vorla_base::ascii::starts_with_ignoring_case(url, "http://") ||
         vorla_base::ascii::starts_with_ignoring_case(url, "https://");
}

// What happened, in the words every description starts with. libcurl
// reports a redirect to a refused scheme and an answer without a status
// line (HTTP/0.9, garbage) alike, as an unsupported protocol; the address it
// last went for tells them apart.
std::string_view failure_kind(CURLcode code, std::string_view last_url) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return kTimedOut;
    case CURLE_TOO_MANY_REDIRECTS:
      return "error following redirect: too many redirects";
    case CURLE_UNSUPPORTED_PROTOCOL:
      if (!is_http_url(last_url)) return "error following redirect: URL scheme is not allowed";
      return "invalid HTTP answer";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP3:
      return "invalid HTTP answer";
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return "HTTP/2 error";
    case CURLE_GOT_NOTHING:
      return "connection closed without an answer";
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return "error receiving answer";
    case CURLE_OUT_OF_MEMORY:
      return "out of memory";
    case CURLE_SSL_CONNECT_ERROR:
      return "error trying to connect: TLS handshake failed";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return "error trying to connect";
    default:
      return "error sending request";
  }
}

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(TransportSettings settings) : settings_(std::move(settings)) {}
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Result<void> start();

  Result<Response> send(const PreparedRequest& request) override {
    // A proxy address libcurl would misread or quote whole is refused first.
    if (auto proxy = settings_.proxies.check_proxy_for(request.url); !proxy) {
      return Error{describe_failure(proxy.message(), request.shown_url)};
    }
    Result<Response> answer = exchange(request);
    // The one way out of the transport's texts: libcurl's own may quote an
    // address whole, a password included.
    if (!answer) return Error{secrets_of(settings_.proxies, request).apply(answer.message())};
    if (answer->body_failure) {
      answer->body_failure = secrets_of(settings_.proxies, request).apply(*answer->body_failure);
    }
    return answer;
  }

  // In a child just made by fork(), its only thread: the parent's pool is
  // left as it is, allocated for good. Cleaning it up would write to
  // connections the parent still uses (TLS close_notify, HTTP/2 GOAWAY) and
  // take locks that threads missing here may hold. The child starts empty:
  // no connection, TLS session or name lookup of the parent.
  void forget_parent_pool() noexcept {
    (void)pool_.release();
    try {
      pool_ = make_pool();
    } catch (const std::bad_alloc&) {
      // No pool: every request of the child fails as unable to start.
    }
  }

 private:
  Result<Response> exchange(const PreparedRequest& request) {
    // A zero limit leaves no time to send anything.
    if (request.timeout_seconds == 0) {
      return Error{describe_failure(kTimedOut, request.shown_url)};
    }
    if (InterruptCheck::interrupted()) return Error{describe_failure(kInterrupted, request.shown_url)};
    Lease lease(*this);
    if (!lease.entry.easy) return Error{describe_failure("libcurl could not create a handle", request.shown_url)};
    CURL* h = lease.entry.easy.get();
    CURLM* m = lease.entry.multi.get();

    Slist headers;
    // An empty "Expect:" keeps libcurl from waiting for 100-continue.
    if (!append(headers, "Expect:")) return out_of_memory(request.shown_url);
    for (const Header& header : request.headers) {
      // "Name;" is libcurl's spelling of a header with an empty value.
      std::string line = header.name;
      line += header.value.empty() ? ";" : ": ";
      line += header.value;
      if (!append(headers, line.c_str())) return out_of_memory(request.shown_url);
    }

    Response response;
    Attempts attempts{h, request.method == Method::Post};
    BodySink sink{h, &response.body};
    AnswerHeads heads;
    HeadLines head_lines{attempts, heads};
    std::array<char, CURL_ERROR_SIZE> error{};
    configure(h, *lease.pool, request, headers.get(), sink, attempts, head_lines, error.data());

    bool interrupted = false;
    allocation_failed = false;
    const CURLcode code = run(m, h, interrupted);
    if (interrupted) {
      // Whatever the server got, this connection is not used again.
      lease.discard = true;
      return Error{describe_failure(kInterrupted, request.shown_url)};
    }
    if (sink.out_of_memory) throw std::bad_alloc();
    if (code != CURLE_OK && !heads.final_head_arrived()) {
      std::string_view framing;
      if (heads.lengths_differ) {
        framing = "invalid HTTP answer: two different Content-Length values";
      } else if (heads.too_large || head_line_past_limit(code, h)) {
        framing = "error receiving answer: the answer's headers are too large";
      }
      if (!framing.empty()) {
        // Where this answer ends is not known: the connection goes with it.
        lease.discard = true;
        return Error{describe_failure(framing, request.shown_url)};
      }
    }
    if (code != CURLE_OK) {
      std::string what;
      if (heads.final_head_arrived()) {
        // The answer is known; only its body failed.
        what = code == CURLE_OPERATION_TIMEDOUT ? kTimedOut
                                                : "error reading response body";
      } else {
        const char* last_url = nullptr;
        curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &last_url);
        what = failure_kind(code, last_url != nullptr ? last_url : request.url.c_str());
      }
      if (attempts.resend_refused) {
        what = attempts.refused_streams > 1
                   ? "HTTP/2 error: the server refused the stream"
                   : "error sending request: connection closed before an answer arrived";
      } else if (error[0] != '\0') {
        what += ": ";
        what += error.data();
      } else if (code != CURLE_OPERATION_TIMEDOUT) {
        what += ": ";
        what += curl_easy_strerror(code);
      }
      if (!heads.final_head_arrived()) return Error{describe_failure(what, request.shown_url)};
      response.body_failure = describe_failure(what, request.shown_url);
    } else if (!heads.complete) {
      // libcurl takes a close in the middle of the headers for the end of
      // the answer: an answer cut short must not pass for an empty one.
      lease.discard = true;
      return Error{describe_failure(
          "error receiving answer: connection closed before the headers ended",
          request.shown_url)};
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    curl_header* content_type = nullptr;
    if (curl_easy_header(h, "Content-Type", 0, CURLH_HEADER, -1, &content_type) == CURLHE_OK) {
      response.content_type = content_type->value;
    }
    return response;
  }

  // An easy handle with the multi handle that drives it and keeps its
  // connections (the easy handle goes first).
  struct Pooled {
    MultiHandle multi;
    EasyHandle easy;
  };

  static constexpr std::size_t kLockSlots = CURL_LOCK_DATA_LAST;

  using Clock = std::chrono::steady_clock;
  struct Idle {
    Pooled entry;
    Clock::time_point since;
  };

  // What one process keeps between requests.
  struct Pool {
    std::array<std::mutex, kLockSlots> share_locks;
    // Declared before the idle handles: every easy handle must go first.
    ShareHandle share;
    std::mutex mutex;
    std::vector<Idle> idle;  // oldest first
  };

  // A pooled handle, handed back on destruction unless discarded.
  struct Lease {
    explicit Lease(CurlTransport& t) : owner(t), pool(t.pool_.get()) {
      if (pool != nullptr) entry = t.take(*pool);
    }
    ~Lease() {
      if (!entry.easy) return;
      if (pool != owner.pool_.get()) {
        // Taken before a fork() in the forking thread: the parent's, left alone.
        (void)entry.easy.release();
        (void)entry.multi.release();
      } else if (!discard) {
        owner.give_back(*pool, std::move(entry));
      }
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    CurlTransport& owner;
    Pool* pool;
    Pooled entry;
    bool discard = false;
  };

  static constexpr std::size_t kMaxIdleHandles = 64;

  static bool append(Slist& list, const char* line) {
    curl_slist* grown = curl_slist_append(list.get(), line);
    if (grown == nullptr) return false;
    (void)list.release();  // now owned through `grown`
    list.reset(grown);
    return true;
  }

  static Error out_of_memory(std::string_view url) {
    return Error{describe_failure("builder error: out of memory", url)};
  }

  // Drives the transfer, testing for an interrupt at least every
  // kInterruptTestMs while it waits; an interrupted transfer is left at once.
  static CURLcode run(CURLM* m, CURL* h, bool& interrupted) {
    if (curl_multi_add_handle(m, h) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(kInterruptTestMs);
    auto next_test = Clock::now() + period;
    CURLcode code = CURLE_OK;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(m, &running) != CURLM_OK) {
        code = CURLE_OUT_OF_MEMORY;
        break;
      }
      if (running == 0) {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(m, &left)) {
          if (message->msg == CURLMSG_DONE && message->easy_handle == h) code = message->data.result;
        }
        break;
      }
      if (const auto now = Clock::now(); now >= next_test) {
        if (InterruptCheck::interrupted()) {
          interrupted = true;
          break;
        }
        next_test = now + period;
      }
      if (curl_multi_poll(m, nullptr, 0, static_cast<int>(kInterruptTestMs), nullptr) != CURLM_OK) {
        code = CURLE_OUT_OF_MEMORY;
        break;
      }
    }
    curl_multi_remove_handle(m, h);
    return code;
  }

  void configure(CURL* h, Pool& pool, const PreparedRequest& request, curl_slist* headers,
                 BodySink& sink, Attempts& attempts, HeadLines& head_lines, char* error) {
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_SHARE, pool.share.get());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
    // A request left during a name lookup (interrupted, or out of time) does
    // not wait for the lookup's thread, which may take as long as the
    // system's own lookup limit: the thread is left to end by itself.
    curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
#endif
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, tls_options());
    curl_easy_setopt(h, CURLOPT_PROXY_SSL_OPTIONS, tls_options());
    if (!settings_.extra_trust_file.empty()) {
      curl_easy_setopt(h, CURLOPT_CAINFO, settings_.extra_trust_file.c_str());
      curl_easy_setopt(h, CURLOPT_CAPATH, settings_.system_trust_folder.c_str());
      curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, settings_.extra_trust_file.c_str());
      curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, settings_.system_trust_folder.c_str());
    } else if (!settings_.extra_trust_pem.empty()) {
      curl_blob trust{settings_.extra_trust_pem.data(), settings_.extra_trust_pem.size(),
                      CURL_BLOB_NOCOPY};
      curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &trust);
      curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &trust);
    }
    // Always set, so that libcurl never reads the environment on its own.
    const std::string proxy(settings_.proxies.proxy_for(request.url));
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, settings_.proxies.no_proxy.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, curl_timeout_ms(request.timeout_seconds));
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, 90L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    if (request.method == Method::Post) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    } else {
      // A GET changes nothing: libcurl may ask again on a fresh connection.
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &Attempts::before);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &attempts);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &Attempts::commentary);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &attempts);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HeadLines::line);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &head_lines);
    // A proxy's answer to CONNECT is no answer of the server's.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Large reads: fewer calls and copies for a large answer.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &BodySink::append);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  }

  // The most recently returned handle, or a new one. Handles idle past the
  // limit are closed first, with their connections: libcurl's own age limit
  // only keeps it from reusing them, the sockets staying open until the
  // handle is used again.
  Pooled take(Pool& pool) {
    std::vector<Pooled> expired;
    {
      std::lock_guard lock(pool.mutex);
      expired = take_expired(pool);
      if (!pool.idle.empty()) {
        Pooled entry = std::move(pool.idle.back().entry);
        pool.idle.pop_back();
        return entry;
      }
    }
    expired.clear();  // closed outside the lock
    Pooled entry{MultiHandle(curl_multi_init()), EasyHandle(curl_easy_init())};
    if (!entry.multi) entry.easy.reset();
    return entry;
  }

  void give_back(Pool& pool, Pooled entry) {
    // Options are set afresh per request; the live connection stays.
    curl_easy_reset(entry.easy.get());
    std::vector<Pooled> expired;
    std::lock_guard lock(pool.mutex);
    expired = take_expired(pool);
    if (pool.idle.size() < kMaxIdleHandles) pool.idle.push_back({std::move(entry), Clock::now()});
    // `expired` and an entry the pool has no room for close after the lock
    // goes: locals are destroyed in reverse order of declaration.
  }

  // Removes the handles idle for at least the limit, oldest first (the order
  // they came back in).
  std::vector<Pooled> take_expired(Pool& pool) {
    std::vector<Pooled> out;
    const Clock::time_point cutoff = Clock::now() - settings_.idle_connection_limit;
    std::size_t n = 0;
    while (n < pool.idle.size() && pool.idle[n].since <= cutoff) ++n;
    for (std::size_t i = 0; i < n; ++i) out.push_back(std::move(pool.idle[i].entry));
    pool.idle.erase(pool.idle.begin(), pool.idle.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
  }

  // Name lookups and TLS sessions are shared; each pooled handle keeps its
  // own connections, since sharing live connections between threads is not
  // safe in every libcurl. Fails only for want of memory.
  static std::unique_ptr<Pool> make_pool() {
    auto pool = std::make_unique<Pool>();
    pool->share.reset(curl_share_init());
    if (!pool->share) throw std::bad_alloc();
    CURLSH* share = pool->share.get();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &CurlTransport::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &CurlTransport::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, pool.get());
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return pool;
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* pool) {
    static_cast<Pool*>(pool)->share_locks[slot(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* pool) {
    static_cast<Pool*>(pool)->share_locks[slot(data)].unlock();
  }
  static std::size_t slot(curl_lock_data data) {
    const auto i = static_cast<std::size_t>(data);
    return i < kLockSlots ? i : 0;
  }

  TransportSettings settings_;
  // Replaced (never freed) in a forked child, while it has one thread only.
  std::unique_ptr<Pool> pool_;
  bool listed_ = false;
};

// Never destroyed: transports may still be alive while the process exits.
class ForkRegistry {
 public:
  void add(CurlTransport* t) {
    std::lock_guard lock(mutex_);
    if (!hooked_) {
      vorla_base::platform::run_around_fork(&prepare, &parent, &child);
      hooked_ = true;
    }
    live_.push_back(t);
  }
  void remove(CurlTransport* t) {
    std::lock_guard lock(mutex_);
    std::erase(live_, t);
  }

 private:
  // The list is held across fork(), so the child finds it whole and free.
  static void prepare() { fork_registry().mutex_.lock(); }
  static void parent() { fork_registry().mutex_.unlock(); }
  static void child() {
    ForkRegistry& r = fork_registry();
    for (CurlTransport* t : r.live_) t->forget_parent_pool();
    r.mutex_.unlock();
  }

  std::mutex mutex_;
  std::vector<CurlTransport*> live_;  // not owned: each transport lists itself
  bool hooked_ = false;
};

ForkRegistry& fork_registry() {
  alignas(ForkRegistry) static std::byte storage[sizeof(ForkRegistry)];
  static ForkRegistry& registry = *::new (static_cast<void*>(storage)) ForkRegistry();
  return registry;
}

Result<void> CurlTransport::start() {
  if (const CURLcode code = global_init(); code != CURLE_OK) {
    return Error{std::string("libcurl could not start: ") + curl_easy_strerror(code)};
  }
  try {
    pool_ = make_pool();
  } catch (const std::bad_alloc&) {
    return Error{"libcurl could not create a share handle"};
  }
  fork_registry().add(this);
  listed_ = true;
  return {};
}

CurlTransport::~CurlTransport() {
  if (listed_) fork_registry().remove(this);
}

}  // namespace

long curl_timeout_ms(std::uint64_t seconds) noexcept {
  constexpr auto kMaxSeconds = static_cast<std::uint64_t>(LONG_MAX / 1000);
  return seconds > kMaxSeconds ? LONG_MAX : static_cast<long>(seconds * 1000);
}

long tls_options() noexcept {
  // Revocation is checked where the system's TLS (Schannel) checks it, but a
  // revocation server that cannot be reached, as on networks that block
  // them, does not fail the request: the operating system's own clients
  // behave alike. Certificates are verified all the same. Other TLS
  // libraries ignore the flag.
  return CURLSSLOPT_REVOKE_BEST_EFFORT;
}

Result<TransportSettings> TransportSettings::from_environment() {
  TransportSettings s;
  s.proxies = ProxySettings::from_environment();
  const std::string extra =
      vorla_base::platform::environment_variable("SSL_CERT_FILE").value_or(std::string());
  if (!extra.empty()) {
    auto read = read_trust_file("SSL_CERT_FILE", extra);
    if (!read) return std::move(read).error();
    std::string added = std::move(read).value();
    if (!added.empty()) {
      std::string system_pem = system_root_certificates_pem();
      if (system_pem.empty() && global_init() == CURLE_OK) {
        if (std::string folder = default_trust_path(CURLINFO_CAPATH); is_folder(folder)) {
          s.extra_trust_file = extra;
          s.system_trust_folder = std::move(folder);
          return s;
        }
        const std::string bundle = default_trust_path(CURLINFO_CAINFO);
        if (!bundle.empty()) {
          auto system_read = read_trust_file("the system's certificate bundle", bundle);
          if (!system_read) return std::move(system_read).error();
          system_pem = std::move(system_read).value();
        }
      }
      // The blob replaces libcurl's default trust, so the system's goes first.
      s.extra_trust_pem = std::move(system_pem);
      s.extra_trust_pem += '\n';
      s.extra_trust_pem += added;
    }
  }
  return s;
}

namespace {
std::atomic<testing::StartFault> next_start_fault{testing::StartFault::None};
}  // namespace

namespace testing {
void fail_next_start(StartFault fault) { next_start_fault.store(fault); }
void fail_curl_reallocs_above(std::size_t bytes) { failing_reallocs_above = bytes; }
}  // namespace testing

Result<std::shared_ptr<Transport>> make_curl_transport(TransportSettings settings) {
  switch (next_start_fault.exchange(testing::StartFault::None)) {
    case testing::StartFault::None:
      break;
    case testing::StartFault::Refused:
      return Error{"libcurl could not start: refused by a test"};
    case testing::StartFault::OutOfMemory:
      throw std::bad_alloc();
    case testing::StartFault::SystemError:
      throw std::system_error(std::make_error_code(std::errc::too_many_files_open));
  }
  auto transport = std::make_shared<CurlTransport>(std::move(settings));
  if (auto started = transport->start(); !started) return std::move(started).error();
  return std::shared_ptr<Transport>(std::move(transport));
}

}  // namespace engine_client::http
