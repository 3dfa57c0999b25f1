#include "engine_client/http/secret_mask.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "engine_client/url/percent.hpp"
#include "engine_client/url/url.hpp"
#include "vorla_base/ascii.hpp"

namespace engine_client::http {

namespace ascii = vorla_base::ascii;

void SecretMask::add_address_password(std::string_view address) {
  const std::string_view written = written_password(address);
  if (written.empty()) return;
  add(written);
  add(percent_decode(written));
  std::string encoded;
  percent_encode(encoded, written, PercentEncodeSet::kUserinfo);
  add(encoded);
}

void SecretMask::add(std::string_view secret) {
  if (secret.empty()) return;
  if (std::find(secrets_.begin(), secrets_.end(), secret) == secrets_.end()) {
    secrets_.emplace_back(secret);
  }
}

std::string SecretMask::apply(std::string_view text) const {
  auto word_byte = [&](std::size_t i) {
    return i < text.size() && ascii::is_alnum(static_cast<unsigned char>(text[i]));
  };
  // Every occurrence as [begin, end), then joined where they meet.
  std::vector<std::pair<std::size_t, std::size_t>> hidden;
  for (const std::string& secret : secrets_) {
    for (std::size_t at = text.find(secret); at != std::string_view::npos;
         at = text.find(secret, at + 1)) {
      const std::size_t end = at + secret.size();
      const bool apart = (at == 0 || !word_byte(at - 1)) && !word_byte(end);
      if (secret.size() > kShortSecret || apart) hidden.emplace_back(at, end);
    }
  }
  if (hidden.empty()) return std::string(text);
  std::sort(hidden.begin(), hidden.end());
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < hidden.size();) {
    const std::size_t begin = hidden[i].first;
    std::size_t end = hidden[i].second;
    for (++i; i < hidden.size() && hidden[i].first <= end; ++i) {
      end = std::max(end, hidden[i].second);
    }
    out.append(text.substr(copied, begin - copied));
    out += "***";
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

SecretMask secrets_of(const ProxySettings& proxies, const PreparedRequest& request) {
  SecretMask mask;
  for (const std::optional<std::string>& proxy : {proxies.http, proxies.https}) {
    if (!proxy) continue;
    // libcurl takes an address without a scheme for an http one.
    if (proxy->find("://") == std::string::npos) {
      mask.add_address_password("http://" + *proxy);
    } else {
      mask.add_address_password(*proxy);
    }
  }
  mask.add_address_password(request.url);
  bool form = false;
  for (const Header& header : request.headers) {
    using ascii::equals_ignoring_case;
    if (equals_ignoring_case(header.name, "Authorization") ||
        equals_ignoring_case(header.name, "Proxy-Authorization")) {
      // "Bearer abc": the whole value, and the credentials after the scheme.
      mask.add(header.value);
      const std::size_t blank = header.value.find(' ');
      if (blank != std::string::npos) mask.add(header.value.substr(blank + 1));
    } else if (equals_ignoring_case(header.name, "Content-Type")) {
      form = ascii::starts_with_ignoring_case(header.value,
                                                          "application/x-www-form-urlencoded");
    }
  }
  if (form) {
    std::string_view rest = request.body;
    while (!rest.empty()) {
      const std::string_view member = rest.substr(0, rest.find('&'));
      rest.remove_prefix(std::min(rest.size(), member.size() + 1));
      const std::size_t eq = member.find('=');
      if (eq == std::string_view::npos) continue;
      const std::string name = ascii::lowered(member.substr(0, eq));
      if (name.find("secret") == std::string::npos && name.find("token") == std::string::npos &&
          name.find("password") == std::string::npos) {
        continue;
      }
      const std::string_view value = member.substr(eq + 1);
      mask.add(value);
      std::string blanks(value);
      std::replace(blanks.begin(), blanks.end(), '+', ' ');
      mask.add(percent_decode(blanks));
    }
  }
  return mask;
}

}  // namespace engine_client::http
