#include "engine_client/http/curl_transport.hpp"

#include <curl/curl.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "engine_client/http/system_trust.hpp"

namespace engine_client::http {

using vorla_client::Error;
using vorla_client::Result;

namespace {

// libcurl's process-wide start, once; never undone, since worker threads
// may still hold handles while the process exits.
CURLcode global_init() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

struct EasyDeleter {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct ShareDeleter {
  void operator()(CURLSH* h) const noexcept { curl_share_cleanup(h); }
};
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
  const std::size_t n = size * count;
  static_cast<std::string*>(target)->append(data, n);
  return n;
}

// The total time limit in milliseconds for libcurl, where 0 means none: a
// limit too large for the platform's long is as good as none.
long timeout_ms(std::uint64_t seconds) {
  constexpr auto kMaxSeconds = static_cast<std::uint64_t>(LONG_MAX / 1000);
  return seconds > kMaxSeconds ? 0L : static_cast<long>(seconds * 1000);
}

std::string failure_kind(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return "operation timed out";
    case CURLE_TOO_MANY_REDIRECTS:
      return "error following redirect: too many redirects";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "error following redirect: URL scheme is not allowed";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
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

  Result<void> start() {
    if (const CURLcode code = global_init(); code != CURLE_OK) {
      return Error{std::string("libcurl could not start: ") + curl_easy_strerror(code)};
    }
    share_.reset(curl_share_init());
    if (!share_) return Error{"libcurl could not create a share handle"};
    // Name lookups and TLS sessions are shared; each pooled handle keeps its
    // own connections, since sharing live connections between threads is
    // not safe in every libcurl.
    curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &CurlTransport::lock);
    curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &CurlTransport::unlock);
    curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return {};
  }

  Result<Response> send(const PreparedRequest& request) override {
    // A zero limit leaves no time to send anything.
    if (request.timeout_seconds == 0) {
      return Error{describe_failure("operation timed out", request.url)};
    }
    Lease lease(*this);
    if (!lease.handle) return Error{describe_failure("libcurl could not create a handle", request.url)};
    CURL* h = lease.handle.get();

    Slist headers;
    // An empty "Expect:" keeps libcurl from waiting for 100-continue.
    if (!append(headers, "Expect:")) return out_of_memory(request.url);
    for (const Header& header : request.headers) {
      // "Name;" is libcurl's spelling of a header with an empty value.
      std::string line = header.name;
      line += header.value.empty() ? ";" : ": ";
      line += header.value;
      if (!append(headers, line.c_str())) return out_of_memory(request.url);
    }

    Response response;
    std::array<char, CURL_ERROR_SIZE> error{};
    configure(h, request, headers.get(), response, error.data());

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
      std::string what = failure_kind(code);
      if (error[0] != '\0') {
        what += ": ";
        what += error.data();
      } else if (code != CURLE_OPERATION_TIMEDOUT) {
        what += ": ";
        what += curl_easy_strerror(code);
      }
      return Error{describe_failure(what, request.url)};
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

 private:
  // A pooled easy handle, handed back on destruction.
  struct Lease {
    explicit Lease(CurlTransport& t) : owner(t), handle(t.take()) {}
    ~Lease() {
      if (handle) owner.give_back(std::move(handle));
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    CurlTransport& owner;
    EasyHandle handle;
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

  void configure(CURL* h, const PreparedRequest& request, curl_slist* headers, Response& response,
                 char* error) {
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_SHARE, share_.get());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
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
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms(request.timeout_seconds));
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, 90L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    if (request.method == Method::Post) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  }

  EasyHandle take() {
    {
      std::lock_guard lock(pool_mutex_);
      if (!idle_.empty()) {
        EasyHandle h = std::move(idle_.back());
        idle_.pop_back();
        return h;
      }
    }
    return EasyHandle(curl_easy_init());
  }

  void give_back(EasyHandle h) {
    // Options are set afresh per request; the live connection stays.
    curl_easy_reset(h.get());
    std::lock_guard lock(pool_mutex_);
    if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(h));
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CurlTransport*>(self)->share_locks_[slot(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CurlTransport*>(self)->share_locks_[slot(data)].unlock();
  }
  static std::size_t slot(curl_lock_data data) {
    const auto i = static_cast<std::size_t>(data);
    return i < kLockSlots ? i : 0;
  }

  static constexpr std::size_t kLockSlots = CURL_LOCK_DATA_LAST;

  TransportSettings settings_;
  std::array<std::mutex, kLockSlots> share_locks_;
  // Declared before the pool: every easy handle must go before the share.
  ShareHandle share_;
  std::mutex pool_mutex_;
  std::vector<EasyHandle> idle_;
};

}  // namespace

TransportSettings TransportSettings::from_environment() {
  TransportSettings s;
  s.proxies = ProxySettings::from_environment();
  const char* extra = std::getenv("SSL_CERT_FILE");  // NOLINT(concurrency-mt-unsafe)
  if (extra != nullptr && *extra != '\0') {
    std::string added = read_file(extra);
    if (!added.empty()) {
      std::string system_pem = system_root_certificates_pem();
      if (system_pem.empty() && global_init() == CURLE_OK) {
        if (std::string folder = default_trust_path(CURLINFO_CAPATH); is_folder(folder)) {
          s.extra_trust_file = extra;
          s.system_trust_folder = std::move(folder);
          return s;
        }
        const std::string bundle = default_trust_path(CURLINFO_CAINFO);
        if (!bundle.empty()) system_pem = read_file(bundle.c_str());
      }
      // The blob replaces libcurl's default trust, so the system's goes first.
      s.extra_trust_pem = std::move(system_pem);
      s.extra_trust_pem += '\n';
      s.extra_trust_pem += added;
    }
  }
  return s;
}

Result<std::shared_ptr<Transport>> make_curl_transport(TransportSettings settings) {
  auto transport = std::make_shared<CurlTransport>(std::move(settings));
  if (auto started = transport->start(); !started) return std::move(started).error();
  return std::shared_ptr<Transport>(std::move(transport));
}

}  // namespace engine_client::http
