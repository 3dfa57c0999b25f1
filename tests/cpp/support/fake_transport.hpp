// A transport that answers from a table of canned answers per address and
// records every request it was handed.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine_client/http/http_client.hpp"

namespace engine_client::testing {

class FakeTransport final : public http::Transport {
 public:
  using Answer = vorla_base::Result<http::Response>;

  void answer(const std::string& url, http::Response response) { answers_.insert_or_assign(url, response); }
  void fail(const std::string& url, std::string description) {
    failures_.insert_or_assign(url, std::move(description));
  }

  Answer send(const http::PreparedRequest& request) override {
    std::lock_guard lock(mutex_);
    sent_.push_back(request);
    if (auto f = failures_.find(request.url); f != failures_.end()) {
      return vorla_base::Error{f->second};
    }
    if (auto a = answers_.find(request.url); a != answers_.end()) return a->second;
    return http::Response{404, "text/plain", "no such page"};
  }

  std::vector<http::PreparedRequest> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

  // The value of header `name` in request `i`, or "<absent>".
  std::string header(std::size_t i, const std::string& name) const {
    std::lock_guard lock(mutex_);
    for (const auto& h : sent_.at(i).headers) {
      if (h.name == name) return h.value;
    }
    return "<absent>";
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, http::Response> answers_;
  std::map<std::string, std::string> failures_;
  std::vector<http::PreparedRequest> sent_;
};

inline http::Response json_answer(int status, std::string body) {
  return http::Response{status, "application/json", std::move(body)};
}

}  // namespace engine_client::testing
