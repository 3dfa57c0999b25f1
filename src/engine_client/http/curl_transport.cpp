#include "engine_client/http/curl_transport.hpp"

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine_client/http/answer_heads.hpp"
#include "engine_client/http/body_sink.hpp"
#include "engine_client/http/connection_pool.hpp"
#include "engine_client/http/curl_handles.hpp"
#include "engine_client/http/curl_memory.hpp"
#include "engine_client/http/failure_wording.hpp"
#include "engine_client/http/fork_registry.hpp"
#include "engine_client/http/interrupt.hpp"
#include "engine_client/http/resend_guard.hpp"
#include "engine_client/http/secret_mask.hpp"

namespace engine_client::http {

using vorla_base::Error;
using vorla_base::Result;

namespace {

// Unhooks everything of an exchange's frame from its handle before the
// frame goes, so that nothing libcurl does with the handle later (closing
// it, or a connection of it) reaches a callback whose data has gone.
struct FrameLeft {
  explicit FrameLeft(CURL* h) noexcept : handle(h) {}
  CURL* handle;
  FrameLeft(const FrameLeft&) = delete;
  FrameLeft& operator=(const FrameLeft&) = delete;
  ~FrameLeft() {
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, static_cast<curl_debug_callback>(nullptr));
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, static_cast<void*>(nullptr));
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, static_cast<curl_prereq_callback>(nullptr));
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, static_cast<void*>(nullptr));
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, static_cast<curl_write_callback>(nullptr));
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, static_cast<curl_write_callback>(nullptr));
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  }
};

// The header callback's data: the resend guard and the heads read every
// head line.
struct HeadLines {
  ResendGuard& guard;
  AnswerHeads& heads;

  static std::size_t line(char* data, std::size_t size, std::size_t count, void* self) noexcept {
    auto& lines = *static_cast<HeadLines*>(self);
    lines.guard.answer_line();
    return AnswerHeads::line(data, size, count, &lines.heads);
  }
};

class CurlTransport final : public Transport, private ForkListener {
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
  void forget_parent_state() noexcept override {
    (void)pool_.release();
    try {
      pool_ = ConnectionPool::make(settings_.idle_connection_limit);
    } catch (const std::bad_alloc&) {
      // No pool: every request of the child fails as unable to start.
    }
  }

 private:
  Result<Response> exchange(const PreparedRequest& request) {
    // A zero limit, or a call whose limit has passed, leaves no time to send
    // anything.
    const std::uint64_t limit_ms = time_left_ms(request, vorla_base::WaitClock::now());
    if (limit_ms == 0) return Error{describe_failure(kTimedOut, request.shown_url)};
    if (InterruptCheck::interrupted())
      return Error{describe_failure(kInterrupted, request.shown_url)};
    Lease lease(pool_);
    EasyHandle& easy = lease.entry.easy;
    if (lease.entry.multi && !easy) easy.reset(curl_easy_init());
    if (!easy)
      return Error{describe_failure("libcurl could not create a handle", request.shown_url)};
    CURL* h = easy.get();
    CURLM* m = lease.entry.multi.get();
    // Goes after everything below and before the lease: however the
    // exchange ends, the handle leaves it unhooked.
    const FrameLeft frame_left{h};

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
    ResendGuard guard{h, request.method == Method::Post};
    BodySink sink{h, &response.body};
    AnswerHeads heads;
    HeadLines head_lines{guard, heads};
    std::array<char, CURL_ERROR_SIZE> error{};
    configure(h, *lease.pool(), request, limit_ms, headers.get(), sink, guard, head_lines,
              error.data());
    if (const CURLcode refused = set_trust(h); refused != CURLE_OK) {
      return Error{describe_failure(
          std::string("error trying to connect: libcurl refused the trust of SSL_CERT_FILE: ") +
              curl_easy_strerror(refused),
          request.shown_url)};
    }

    bool interrupted = false;
    forget_failed_allocations();
    const CURLcode code = run(m, h, interrupted);
    // libcurl keeps notes on an easy handle that curl_easy_reset does not
    // clear (a stream refused on a reused connection, which would let a
    // later request's dead connection pass for a refused stream). Such a
    // note comes only with a failure or another attempt: the handle of an
    // exchange that had either is closed, and the next one starts afresh.
    lease.keep_easy = !interrupted && code == CURLE_OK && guard.attempts == 1;
    if (interrupted) {
      // Whatever the server got, this connection is not used again.
      lease.discard = true;
      return Error{describe_failure(kInterrupted, request.shown_url)};
    }
    if (sink.out_of_memory) throw std::bad_alloc();
    if (code != CURLE_OK && !heads.final_head_arrived()) {
      std::string_view framing;
      if (heads.lengths_differ()) {
        framing = "invalid HTTP answer: two different Content-Length values";
      } else if (heads.too_large() || head_line_past_limit(code, h)) {
        framing = "error receiving answer: the answer's headers are too large";
      }
      if (!framing.empty()) {
        // Where this answer ends is not known: the connection goes with it.
        lease.discard = true;
        return Error{describe_failure(framing, request.shown_url)};
      }
    }
    if (code != CURLE_OK) {
      const char* last_url = nullptr;
      curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &last_url);
      const std::string what = failure_text(
          {code, heads.final_head_arrived(), last_url != nullptr ? last_url : request.url.c_str(),
           error.data(), guard.resend_refused, guard.refused_streams, settings_.trust_note});
      if (!heads.final_head_arrived()) return Error{describe_failure(what, request.shown_url)};
      response.body_failure = describe_failure(what, request.shown_url);
    } else if (!heads.complete()) {
      // libcurl takes a close in the middle of the headers for the end of
      // the answer: an answer cut short must not pass for an empty one.
      lease.discard = true;
      return Error{describe_failure(
          "error receiving answer: connection closed before the headers ended", request.shown_url)};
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
          if (message->msg == CURLMSG_DONE && message->easy_handle == h)
            code = message->data.result;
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

  void configure(CURL* h, ConnectionPool& pool, const PreparedRequest& request,
                 std::uint64_t limit_ms, curl_slist* headers, BodySink& sink, ResendGuard& guard,
                 HeadLines& head_lines, char* error) {
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_SHARE, pool.share());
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
    // Always set, so that libcurl never reads the environment on its own.
    const std::string proxy(settings_.proxies.proxy_for(request.url));
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, settings_.proxies.no_proxy.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, curl_timeout_ms(limit_ms));
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, 90L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    if (request.method == Method::Post) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    } else {
      // A GET changes nothing: libcurl may ask again on a fresh connection.
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &ResendGuard::before);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &guard);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &ResendGuard::commentary);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &guard);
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

  // The added file or text stands in for libcurl's bundle file; a folder
  // is read beside it. A refusal is returned: going on without the trust
  // would fail later with a text that does not say why.
  CURLcode set_trust(CURL* h) {
    CURLcode code = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
      if (code == CURLE_OK) code = curl_easy_setopt(h, option, value);
    };
    if (!settings_.extra_trust_file.empty()) {
      set(CURLOPT_CAINFO, settings_.extra_trust_file.c_str());
      set(CURLOPT_PROXY_CAINFO, settings_.extra_trust_file.c_str());
    } else if (!settings_.extra_trust_pem.empty()) {
      curl_blob trust{settings_.extra_trust_pem.data(),
                      settings_.extra_trust_pem.size(), CURL_BLOB_NOCOPY};
      set(CURLOPT_CAINFO_BLOB, &trust);
      set(CURLOPT_PROXY_CAINFO_BLOB, &trust);
    }
    if (!settings_.system_trust_folder.empty()) {
      set(CURLOPT_CAPATH, settings_.system_trust_folder.c_str());
      set(CURLOPT_PROXY_CAPATH, settings_.system_trust_folder.c_str());
    }
    return code;
  }

  TransportSettings settings_;
  // Replaced (never freed) in a forked child, while it has one thread only.
  std::unique_ptr<ConnectionPool> pool_;
  bool listed_ = false;
};

Result<void> CurlTransport::start() {
  if (const CURLcode code = start_libcurl(); code != CURLE_OK) {
    return Error{std::string("libcurl could not start: ") + curl_easy_strerror(code)};
  }
  try {
    pool_ = ConnectionPool::make(settings_.idle_connection_limit);
  } catch (const std::bad_alloc&) {
    return Error{"libcurl could not create a share handle"};
  }
  list_for_fork(this);
  listed_ = true;
  return {};
}

CurlTransport::~CurlTransport() {
  if (listed_) unlist_for_fork(this);
}

}  // namespace

long curl_timeout_ms(std::uint64_t milliseconds) noexcept {
  return milliseconds > static_cast<std::uint64_t>(LONG_MAX) ? LONG_MAX
                                                             : static_cast<long>(milliseconds);
}

long tls_options() noexcept {
  // Revocation is checked where the system's TLS (Schannel) checks it, but a
  // revocation server that cannot be reached, as on networks that block
  // them, does not fail the request: the operating system's own clients
  // behave alike. Certificates are verified all the same. Other TLS
  // libraries ignore the flag.
  return CURLSSLOPT_REVOKE_BEST_EFFORT;
}

namespace {
std::atomic<testing::StartFault> next_start_fault{testing::StartFault::None};
}  // namespace

namespace testing {
void fail_next_start(StartFault fault) {
  next_start_fault.store(fault);
}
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
