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
// itself past an opening parenthesis or brace as "user:…@host".
void add_structural_password(std::string_view word, std::size_t offset, Spans& hidden) {
  std::size_t start = 0;
  if (const std::size_t slashes = word.find("://"); slashes != std::string_view::npos) {
    start = slashes;
    while (start > 0 && is_scheme_byte(word[start - 1])) --start;
    while (start < slashes && !ascii::is_alpha(word[start])) ++start;
    if (start == slashes) start = slashes + 3;  // no scheme: "://user:…@" all the same
  } else {
    while (start < word.size() && (word[start] == '(' || word[start] == '{')) ++start;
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

// How a JSON writer writes a string's characters: '"' and '\\' always
// escaped, controls as short escapes where they have one; then
//  kMinimal:    other controls as \u00xx, the rest as it is;
//  kAsciiLower: all beyond ASCII as \uxxxx too (surrogate pairs past
//               U+FFFF), as ASCII-only writers do;
//  kAsciiUpper: the same with upper-case hex digits;
//  kHtmlSafe:   '<', '>', '&', U+2028 and U+2029 as \u00xx/\u20xx too, as
//               writers meant for pages do.
// `slash`: '/' written "\/".
enum class JsonEscapes { kMinimal, kAsciiLower, kAsciiUpper, kHtmlSafe };

void append_unicode_escape(std::string& out, unsigned unit, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(unit >> shift) & 0xF];
}

std::string json_escaped(std::string_view text, bool slash, JsonEscapes escapes) {
  const bool upper = escapes == JsonEscapes::kAsciiUpper;
  const bool ascii_only = escapes == JsonEscapes::kAsciiLower || upper;
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) {
      const auto decoded = vorla_base::utf8::decode(text.substr(i));
      const std::size_t length = decoded ? decoded->length : 1;
      const char32_t cp = decoded ? decoded->code_point : 0xFFFD;
      const bool separator = cp == 0x2028 || cp == 0x2029;
      if (ascii_only || (escapes == JsonEscapes::kHtmlSafe && separator)) {
        if (cp >= 0x10000) {
          append_unicode_escape(out, 0xD800 + ((cp - 0x10000) >> 10), upper);
          append_unicode_escape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF), upper);
        } else {
          append_unicode_escape(out, static_cast<unsigned>(cp), upper);
        }
      } else {
        out.append(text.substr(i, length));
      }
      i += length;
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '/':
        out += slash ? "\\/" : "/";
        continue;
      default:
        break;
    }
    const bool html = escapes == JsonEscapes::kHtmlSafe && (c == '<' || c == '>' || c == '&');
    if (b < 0x20 || html) {
      append_unicode_escape(out, b, upper);
    } else {
      out += c;
    }
  }
  return out;
}

// Every byte but the unreserved ones (and '/' where `slash` keeps it, as
// path quoting does) as %XX, with upper- or lower-case hex digits.
std::string percent_encoded(std::string_view text, bool slash, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    if (ascii::is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (slash && c == '/')) {
      out += c;
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += digits[b >> 4];
      out += digits[b & 0xF];
    }
  }
  return out;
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
}

void SecretMask::add(std::string_view secret) {
  if (secret.size() <= kShortSecret) return;
  auto listed = [&](std::string_view form) {
    if (std::find(secrets_.begin(), secrets_.end(), form) == secrets_.end()) {
      secrets_.emplace_back(form);
    }
  };
  listed(secret);
  // A server's error body may echo the secret inside a JSON string, or
  // percent-encoded as a form or a query holds it.
  for (const bool slash : {false, true}) {
    for (const JsonEscapes escapes : {JsonEscapes::kMinimal, JsonEscapes::kAsciiLower,
                                      JsonEscapes::kAsciiUpper, JsonEscapes::kHtmlSafe}) {
      listed(json_escaped(secret, slash, escapes));
    }
    for (const bool upper : {true, false}) listed(percent_encoded(secret, slash, upper));
  }
}

void SecretMask::add_authorization(std::string_view value) {
  add(value);
  const std::size_t blank = value.find(' ');
  if (blank != std::string_view::npos) add(value.substr(blank + 1));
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
      std::size_t agreed = 0;
      while (from + agreed < text.size() && agreed < known.password.size() &&
             text[from + agreed] == known.password[agreed])
        ++agreed;
      if (agreed > 0) hidden.emplace_back(from, from + agreed);
    }
  }
  for (const std::string& secret : secrets_) {
    for (std::size_t at = text.find(secret); at != std::string_view::npos;
         at = text.find(secret, at + 1)) {
      hidden.emplace_back(at, at + secret.size());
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
