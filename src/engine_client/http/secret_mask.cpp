#include "engine_client/http/secret_mask.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "engine_client/url/percent.hpp"
#include "engine_client/url/url.hpp"
#include "vorla_base/ascii.hpp"
#include "vorla_base/utf8.hpp"

namespace engine_client::http {

namespace ascii = vorla_base::ascii;

namespace {

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// Where one word of a text ends: texts quote addresses between blanks,
// quotes or angle brackets.
bool ends_word(char c) {
  return static_cast<unsigned char>(c) <= 0x20 || c == '\'' || c == '"' || c == '`' || c == '<' ||
         c == '>';
}

bool is_scheme_byte(char c) {
  return ascii::is_alnum(c) || c == '+' || c == '-' || c == '.';
}

// The password of the address in `word` (which starts at `offset` of the
// text), found by structure: the first "scheme://" in it, else the word
// itself past an opening parenthesis or brace as "user:…@host", whose user
// holds no '/', '?' or '#': without a scheme, such a word is a path, an
// image reference or a file's line ("registry.example/team/app:1.4@sha256:…",
// "/var/log/app.log:12:ops@example.com"), not an address.
void add_structural_password(std::string_view word, std::size_t offset, Spans& hidden) {
  std::size_t start = 0;
  if (const std::size_t slashes = word.find("://"); slashes != std::string_view::npos) {
    start = slashes;
    while (start > 0 && is_scheme_byte(word[start - 1])) --start;
    while (start < slashes && !ascii::is_alpha(word[start])) ++start;
    if (start == slashes) start = slashes + 3;  // no scheme: "://user:…@" all the same
  } else {
    while (start < word.size() && (word[start] == '(' || word[start] == '{')) ++start;
    const std::string_view user = word.substr(start, word.find(':', start) - start);
    if (user.find_first_of("/?#") != std::string_view::npos) return;
  }
  // The structure first: it is cheap, and most words have none.
  if (!userinfo_by_structure(word.substr(start))) return;
  const auto password = password_as_hidden(word.substr(start));
  if (!password) return;
  hidden.emplace_back(offset + start + password->begin, offset + start + password->end);
}

// Where `anchor` (a user followed by ':') begins an address's userinfo:
// right after "//" or at the start of a word.
bool begins_userinfo(std::string_view text, std::size_t at) {
  if (at == 0) return true;
  if (at >= 2 && text.substr(at - 2, 2) == "//") return true;
  const char before = text[at - 1];
  return ends_word(before) || before == '(' || before == '{';
}

// How far `text` agrees with `typed` from its start.
std::size_t agreement(std::string_view text, std::string_view typed) {
  const auto [end, unused] = std::mismatch(text.begin(), text.end(), typed.begin(), typed.end());
  return static_cast<std::size_t>(end - text.begin());
}

// A copy of a text with its escapes decoded, each byte knowing the part of
// the original text it came from: a server's body may echo a secret inside
// a JSON string, where a writer may escape any character as \uXXXX (Java's
// writers escape '=' and '/'), or percent-encoded as a form or a query holds
// it. Searching decoded copies finds every such form, however the writer
// chose.
struct DecodedCopy {
  std::string text;
  Spans source;  // of each byte of `text`, in the original

  // The part of the original that [begin, end) of the copy came from.
  std::pair<std::size_t, std::size_t> original(std::size_t begin, std::size_t end) const {
    return {source[begin].first, source[end - 1].second};
  }
};

// The JSON escape at the start of `rest` ("\n", "\/", "\u00e9", a
// surrogate pair as two \u escapes) appended to `out`; its length in
// `rest`, 0 where there is none.
std::size_t decode_json_escape(std::string_view rest, std::string& out) {
  if (rest.size() < 2) return 0;
  constexpr std::string_view kShort = "\"\\/bfnrt";
  constexpr std::string_view kMeant = "\"\\/\b\f\n\r\t";
  if (const std::size_t k = kShort.find(rest[1]); k != std::string_view::npos) {
    out += kMeant[k];
    return 2;
  }
  auto unit = [&](std::size_t at) -> int {
    if (rest.size() < at + 6 || rest[at] != '\\' || rest[at + 1] != 'u') return -1;
    int value = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
      const int digit = ascii::hex_value(rest[i]);
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  };
  const int first = unit(0);
  if (first < 0) return 0;
  if (first >= 0xD800 && first < 0xDC00) {
    const int second = unit(6);
    if (second < 0xDC00 || second >= 0xE000) return 0;
    vorla_base::utf8::append(out, 0x10000 + ((static_cast<char32_t>(first) - 0xD800) << 10) +
                                      (static_cast<char32_t>(second) - 0xDC00));
    return 12;
  }
  if (first >= 0xDC00 && first < 0xE000) return 0;
  vorla_base::utf8::append(out, static_cast<char32_t>(first));
  return 6;
}

// The percent-encoded byte at the start of `rest` appended to `out`; its
// length in `rest`, 0 where there is none.
std::size_t decode_percent(std::string_view rest, std::string& out) {
  if (rest.size() < 3 || rest[0] != '%' || !ascii::is_hex_digit(rest[1]) ||
      !ascii::is_hex_digit(rest[2])) {
    return 0;
  }
  out += static_cast<char>(ascii::hex_value(rest[1]) * 16 + ascii::hex_value(rest[2]));
  return 3;
}

// `text` with the escapes that begin with `lead` decoded by `decode`;
// `through` maps `text` itself to the original, where it is a copy.
// Nothing where `text` holds no `lead`.
template <typename Decode>
std::optional<DecodedCopy> decoded_copy(std::string_view text, char lead, Decode decode,
                                        const DecodedCopy* through = nullptr) {
  if (text.find(lead) == std::string_view::npos) return std::nullopt;
  DecodedCopy copy;
  copy.text.reserve(text.size());
  copy.source.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = text[i] == lead ? decode(text.substr(i), copy.text) : 0;
    if (length == 0) {
      copy.text += text[i];
      length = 1;
    }
    copy.source.resize(copy.text.size(),
                       through ? through->original(i, i + length) : std::pair(i, i + length));
    i += length;
  }
  return copy;
}

// How much of a secret's start, found in a text, is taken for the secret: a
// server may echo a token cut short ("Bearer Zq9/xT=k4wR7-..."). At least
// half of it, so that what shows is never the greater part, and at least 8
// characters, longer than the secrets searched whole at the least: a text
// that agrees with a secret that far is an echo of it, not a word. Secrets
// shorter than that are found whole only.
std::size_t least_part(std::size_t length) {
  constexpr std::size_t kLeast = 8;
  return length <= kLeast ? length : std::max(kLeast, (length + 1) / 2);
}

}  // namespace

void SecretMask::add_address_password(std::string_view address) {
  const auto userinfo = userinfo_by_structure(address);
  const auto hidden = password_as_hidden(address);
  if (!userinfo || !hidden || hidden->begin <= userinfo->user) return;
  const std::string_view user = address.substr(userinfo->user, hidden->begin - 1 - userinfo->user);
  const std::string_view password = address.substr(hidden->begin, hidden->end - hidden->begin);
  auto known = [&](std::string user_form, std::string password_form) {
    KnownPassword entry{std::move(user_form), std::move(password_form)};
    const bool listed =
        std::any_of(passwords_.begin(), passwords_.end(), [&](const KnownPassword& k) {
          return k.user == entry.user && k.password == entry.password;
        });
    if (!listed) passwords_.push_back(std::move(entry));
  };
  known(std::string(user), std::string(password));
  known(percent_decode(user), percent_decode(password));
  std::string encoded_user;
  std::string encoded_password;
  percent_encode(encoded_user, user, PercentEncodeSet::kUserinfo);
  percent_encode(encoded_password, password, PercentEncodeSet::kUserinfo);
  known(std::move(encoded_user), std::move(encoded_password));

  // libcurl's authority ends at the first '/', '?' or '#'; its host follows
  // the authority's last '@' and ends at a ':' (past a ']' for IPv6).
  const std::size_t last_at = address.rfind('@');
  const std::size_t end = address.find_first_of("/?#", userinfo->user);
  if (end == std::string_view::npos || end < hidden->begin || end > last_at) return;
  const std::string_view authority = address.substr(userinfo->user, end - userinfo->user);
  const std::size_t at = authority.rfind('@');
  const std::size_t host = at == std::string_view::npos ? 0 : at + 1;
  std::size_t colon = host;
  if (colon < authority.size() && authority[colon] == '[') {
    colon = std::min(authority.find(']', colon), authority.size());
  }
  colon = std::min(authority.find(':', colon), authority.size());
  if (colon == host) return;
  const std::size_t rest = userinfo->user + colon;
  hosts_.push_back({std::string(authority.substr(host, colon - host)),
                    std::string(address.substr(rest, last_at - rest)), end - rest});
}

void SecretMask::add(std::string_view secret) {
  remember(secret, least_part(secret.size()));
}

void SecretMask::remember(std::string_view secret, std::size_t least) {
  if (secret.size() <= kShortSecret) return;
  const bool listed = std::any_of(secrets_.begin(), secrets_.end(), [&](const Secret& known) {
    return known.text == secret && known.least == least;
  });
  if (!listed) secrets_.push_back({std::string(secret), least});
}

void SecretMask::add_authorization(std::string_view value) {
  // The whole value only as it is: its scheme's start is a word
  // ("Bearer a…"). Its credentials' start is searched for: a value with no
  // blank whole (it has no scheme), else all after the scheme and the
  // blanks that follow it, and each value of an auth-param list
  // ("Token key=…").
  remember(value, value.size());
  constexpr std::string_view kBlanks = " \t";
  auto trimmed = [&](std::string_view text) {
    text.remove_prefix(std::min(text.size(), text.find_first_not_of(kBlanks)));
    text.remove_suffix(text.size() - std::min(text.size(), text.find_last_not_of(kBlanks) + 1));
    return text;
  };
  const std::size_t blank = value.find_first_of(kBlanks);
  if (blank == std::string_view::npos) {
    add(value);
    return;
  }
  const std::string_view credentials = trimmed(value.substr(blank));
  add(credentials);
  for (std::string_view rest = credentials; !rest.empty();) {
    const std::string_view param = rest.substr(0, rest.find(','));
    rest.remove_prefix(std::min(rest.size(), param.size() + 1));
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view param_value = trimmed(param.substr(eq + 1));
    if (param_value.size() >= 2 && param_value.front() == '"' && param_value.back() == '"') {
      param_value = param_value.substr(1, param_value.size() - 2);
    }
    add(param_value);
  }
}

std::string SecretMask::apply(std::string_view text) const {
  // Every part to hide as [begin, end), then joined where they meet.
  Spans hidden;
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = begin;
    while (end < text.size() && !ends_word(text[end])) ++end;
    if (end > begin) add_structural_password(text.substr(begin, end - begin), begin, hidden);
    begin = end + 1;
  }
  // Known passwords from their user on, as far as the text agrees with
  // them: a text cut inside one still hides what it shows of it.
  for (const KnownPassword& known : passwords_) {
    const std::string anchor = known.user + ':';
    for (std::size_t at = text.find(anchor); at != std::string_view::npos;
         at = text.find(anchor, at + 1)) {
      if (!begins_userinfo(text, at)) continue;
      const std::size_t from = at + anchor.size();
      const std::size_t agreed = agreement(text.substr(from), known.password);
      if (agreed > 0) hidden.emplace_back(from, from + agreed);
    }
  }
  // Known addresses whose authority libcurl ends inside the password, from
  // the host libcurl reads on, as far as the text agrees with what is typed
  // after it (with its port, or without it as libcurl writes a SOCKS
  // proxy's): more than the '/', '?' or '#' that ends the authority.
  for (const KnownHost& known : hosts_) {
    const std::string_view rest = known.rest;
    for (std::size_t at = text.find(known.host); at != std::string_view::npos;
         at = text.find(known.host, at + 1)) {
      if (!begins_userinfo(text, at) && text[at - 1] != '@') continue;
      const std::size_t from = at + known.host.size();
      if (const std::size_t agreed = agreement(text.substr(from), rest.substr(known.port));
          agreed > 1) {
        hidden.emplace_back(from, from + agreed);
      }
      // With the port, hidden past its ':' as the structure hides it.
      if (const std::size_t agreed = agreement(text.substr(from), rest); agreed > known.port + 1) {
        hidden.emplace_back(from + 1, from + agreed);
      }
    }
  }
  // Secrets from a long enough start on, as far as the text agrees with
  // them, in the text and in its decoded copy.
  auto find_secrets = [&](std::string_view in, auto&& original) {
    for (const Secret& secret : secrets_) {
      const std::string_view least = std::string_view(secret.text).substr(0, secret.least);
      for (std::size_t at = in.find(least); at != std::string_view::npos;
           at = in.find(least, at + 1)) {
        const std::size_t agreed =
            least.size() + agreement(in.substr(at + least.size()),
                                     std::string_view(secret.text).substr(least.size()));
        hidden.push_back(original(at, at + agreed));
      }
    }
  };
  auto find_in_copy = [&](const std::optional<DecodedCopy>& copy) {
    if (!copy) return;
    find_secrets(copy->text,
                 [&](std::size_t begin, std::size_t end) { return copy->original(begin, end); });
  };
  find_secrets(text, [](std::size_t begin, std::size_t end) { return std::pair(begin, end); });
  if (!secrets_.empty()) {
    // The JSON escapes first, then percent-encoding in what they give: a
    // secret may hold a literal "%41", which only the first copy keeps.
    const auto json = decoded_copy(text, '\\', decode_json_escape);
    find_in_copy(json);
    find_in_copy(json ? decoded_copy(json->text, '%', decode_percent, &*json)
                      : decoded_copy(text, '%', decode_percent));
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

namespace {

// What a request carries besides its proxies.
void add_request_secrets(SecretMask& mask, std::string_view url, const std::vector<Header>& headers,
                         std::string_view body) {
  mask.add_address_password(url);
  bool form = false;
  for (const Header& header : headers) {
    using ascii::equals_ignoring_case;
    if (equals_ignoring_case(header.name, "Authorization") ||
        equals_ignoring_case(header.name, "Proxy-Authorization")) {
      mask.add_authorization(header.value);
    } else if (equals_ignoring_case(header.name, "Content-Type")) {
      form = ascii::starts_with_ignoring_case(header.value, "application/x-www-form-urlencoded");
    }
  }
  if (!form) return;
  std::string_view rest = body;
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

}  // namespace

SecretMask secrets_of(const ProxySettings& proxies, const PreparedRequest& request) {
  SecretMask mask;
  for (const std::optional<std::string>& proxy : {proxies.http, proxies.https}) {
    if (proxy) mask.add_address_password(*proxy);
  }
  add_request_secrets(mask, request.url, request.headers, request.body);
  return mask;
}

SecretMask secrets_of(const Request& request) {
  SecretMask mask;
  add_request_secrets(mask, request.url, request.headers, request.body);
  return mask;
}

}  // namespace engine_client::http
