// The basic URL parser of the WHATWG URL Standard, without a base URL and
// without state overrides, and the URL serializer. Works on UTF-8 bytes:
// every delimiter is ASCII and percent-encoding is byte-wise.
#include "engine_client/url/url.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "engine_client/url/percent.hpp"
#include "vorla_base/ascii.hpp"

namespace engine_client {

using vorla_base::Error;
using vorla_base::Result;
namespace ascii = vorla_base::ascii;

namespace {

constexpr int kEof = -1;

Error fail(std::string_view message) {
  return Error{std::string(message)};
}

// Default ports of the special schemes; 0 for "file" and -1 for others.
int special_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  if (scheme == "file") return 0;
  return -1;
}

bool is_single_dot(std::string_view s) {
  return s == "." || ascii::equals_ignoring_case(s, "%2e");
}

bool is_double_dot(std::string_view s) {
  return s == ".." || ascii::equals_ignoring_case(s, ".%2e") ||
         ascii::equals_ignoring_case(s, "%2e.") || ascii::equals_ignoring_case(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && ascii::is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// Input without leading and trailing C0 controls and spaces, and without
// any tab or newline. `offsets`, when given, receives for each byte kept its
// offset in `input`.
std::string preprocess(std::string_view input, std::vector<std::size_t>* offsets = nullptr) {
  auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && c0_or_space(input[begin])) ++begin;
  while (end > begin && c0_or_space(input[end - 1])) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char c = input[i];
    if (c == '\t' || c == '\n' || c == '\r') continue;
    out += c;
    if (offsets) offsets->push_back(i);
  }
  return out;
}

// Where the password of the userinfo lies in the parser's input.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

enum class State {
  kSchemeStart,
  kScheme,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kPathOrAuthority,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

class Parser {
 public:
  explicit Parser(std::string input) : in_(std::move(input)) {}

  Result<Url> run() {
    // One step past the end handles end of input (c == kEof).
    for (; pointer_ <= static_cast<std::ptrdiff_t>(in_.size()); ++pointer_) {
      if (auto failure = step()) return std::move(*failure);
    }
    return std::move(url_);
  }

  // Known once the authority has been read, whether or not the rest
  // parses; empty when there is no password.
  Span password_span() const { return password_; }
  // Where the parser's authority begins in its input, if it reads one.
  std::optional<std::size_t> authority_begin() const { return authority_begin_; }

 private:
  int c() const {
    return pointer_ < static_cast<std::ptrdiff_t>(in_.size())
               ? static_cast<unsigned char>(in_[static_cast<std::size_t>(pointer_)])
               : kEof;
  }
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < in_.size() ? std::string_view(in_).substr(next) : std::string_view();
  }
  bool special() const { return special_port(url_.scheme) >= 0; }
  // End of a host or path part: EOF, /, ?, # and, for special URLs, \.
  bool ends_part(int ch) const {
    return ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\');
  }
  bool is_slash(int ch) const { return ch == '/' || (special() && ch == '\\'); }

  void shorten_path() {
    if (url_.scheme == "file" && url_.path.size() == 1 &&
        is_normalized_windows_drive_letter(url_.path[0]))
      return;
    if (!url_.path.empty()) url_.path.pop_back();
  }

  // Either slash leads to `next`; anything else starts the path with it.
  void slash_then(int ch, State next) {
    if (ch == '/' || ch == '\\') {
      state_ = next;
    } else {
      state_ = State::kPath;
      --pointer_;
    }
  }

  // After "?" or "#": the part starts empty (which differs from absent).
  void start_query() {
    url_.query.emplace();
    state_ = State::kQuery;
  }
  void start_fragment() {
    url_.fragment.emplace();
    state_ = State::kFragment;
  }

  std::optional<Error> set_host(bool then_port) {
    auto host = parse_host(buffer_, !special());
    if (!host) return std::move(host).error();
    url_.host = std::move(*host);
    buffer_.clear();
    state_ = then_port ? State::kPort : State::kPathStart;
    return std::nullopt;
  }

  // One step of the state machine; a fault description on failure.
  std::optional<Error> step() {
    const int ch = c();
    switch (state_) {
      case State::kSchemeStart:
        if (ascii::is_alpha(ch)) {
          buffer_ += ascii::to_lower(static_cast<char>(ch));
          state_ = State::kScheme;
        } else {
          return fail(url_error::kRelativeWithoutBase);  // no scheme, no base
        }
        break;

      case State::kScheme:
        if (ascii::is_alpha(ch) || ascii::is_digit(ch) || ch == '+' || ch == '-' || ch == '.') {
          buffer_ += ascii::to_lower(static_cast<char>(ch));
        } else if (ch == ':') {
          url_.scheme = std::move(buffer_);
          buffer_.clear();
          if (url_.scheme == "file") {
            state_ = State::kFile;
          } else if (special()) {
            state_ = State::kSpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state_ = State::kPathOrAuthority;
            ++pointer_;
          } else {
            url_.opaque_path.emplace();
            state_ = State::kOpaquePath;
          }
        } else {
          return fail(url_error::kRelativeWithoutBase);
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        if (ch == '/' && remaining().starts_with('/')) {
          ++pointer_;
        } else {
          --pointer_;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (ch != '/' && ch != '\\') {
          state_ = State::kAuthority;
          --pointer_;
        }
        break;

      case State::kPathOrAuthority:
        if (ch == '/') {
          state_ = State::kAuthority;
        } else {
          state_ = State::kPath;
          --pointer_;
        }
        break;

      case State::kAuthority:
        if (!authority_begin_) authority_begin_ = static_cast<std::size_t>(pointer_);
        if (ch == '@') {
          const auto buffer_start = static_cast<std::size_t>(pointer_) - buffer_.size();
          if (!password_token_seen_) {
            if (const auto colon = buffer_.find(':'); colon != std::string::npos)
              password_.begin = buffer_start + colon + 1;
          }
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (char b : buffer_) {
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            percent_encode(password_token_seen_ ? url_.password : url_.username,
                           std::string_view(&b, 1), PercentEncodeSet::kUserinfo);
          }
          if (password_token_seen_) password_.end = static_cast<std::size_t>(pointer_);
          buffer_.clear();
        } else if (ends_part(ch)) {
          if (at_sign_seen_ && buffer_.empty()) return fail(url_error::kEmptyHost);
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::kHost;
        } else {
          buffer_ += static_cast<char>(ch);
        }
        break;

      case State::kHost:
        if (ch == ':' && !inside_brackets_) {
          if (buffer_.empty()) return fail(url_error::kEmptyHost);
          return set_host(true);
        } else if (ends_part(ch)) {
          --pointer_;
          if (special() && buffer_.empty()) return fail(url_error::kEmptyHost);
          return set_host(false);
        } else {
          if (ch == '[') inside_brackets_ = true;
          if (ch == ']') inside_brackets_ = false;
          buffer_ += static_cast<char>(ch);
        }
        break;

      case State::kPort:
        if (ascii::is_digit(ch)) {
          buffer_ += static_cast<char>(ch);
        } else if (ends_part(ch)) {
          if (!buffer_.empty()) {
            unsigned long port = 0;
            for (char d : buffer_) {
              port = port * 10 + static_cast<unsigned long>(d - '0');
              if (port > 65535) return fail(url_error::kInvalidPort);
            }
            if (static_cast<int>(port) == special_port(url_.scheme)) {
              url_.port.reset();
            } else {
              url_.port = static_cast<std::uint16_t>(port);
            }
            buffer_.clear();
          }
          state_ = State::kPathStart;
          --pointer_;
        } else {
          return fail(url_error::kInvalidPort);
        }
        break;

      case State::kFile:
        url_.host = Host{std::string()};
        slash_then(ch, State::kFileSlash);
        break;

      case State::kFileSlash:
        slash_then(ch, State::kFileHost);
        break;

      case State::kFileHost:
        if (ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
          --pointer_;
          if (is_windows_drive_letter(buffer_)) {
            // The "host" is the first path segment; the buffer carries over.
            state_ = State::kPath;
          } else if (buffer_.empty()) {
            url_.host = Host{std::string()};
            state_ = State::kPathStart;
          } else {
            if (auto failure = set_host(false)) return failure;
            if (url_.host->serialize() == "localhost") url_.host = Host{std::string()};
          }
        } else {
          buffer_ += static_cast<char>(ch);
        }
        break;

      case State::kPathStart:
        if (special()) {
          state_ = State::kPath;
          if (ch != '/' && ch != '\\') --pointer_;
        } else if (ch == '?') {
          start_query();
        } else if (ch == '#') {
          start_fragment();
        } else if (ch != kEof) {
          state_ = State::kPath;
          if (ch != '/') --pointer_;
        }
        break;

      case State::kPath:
        if (ch == kEof || is_slash(ch) || ch == '?' || ch == '#') {
          if (is_double_dot(buffer_)) {
            shorten_path();
            if (!is_slash(ch)) url_.path.emplace_back();
          } else if (is_single_dot(buffer_) && !is_slash(ch)) {
            url_.path.emplace_back();
          } else if (!is_single_dot(buffer_)) {
            if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_))
              buffer_[1] = ':';
            url_.path.push_back(std::move(buffer_));
          }
          buffer_.clear();
          if (ch == '?') {
            start_query();
          } else if (ch == '#') {
            start_fragment();
          }
        } else {
          const char b = static_cast<char>(ch);
          percent_encode(buffer_, std::string_view(&b, 1), PercentEncodeSet::kPath);
        }
        break;

      case State::kOpaquePath:
        if (ch == '?') {
          start_query();
        } else if (ch == '#') {
          start_fragment();
        } else if (ch == ' ') {
          const char next = remaining().empty() ? '\0' : remaining()[0];
          *url_.opaque_path += (next == '?' || next == '#') ? "%20" : " ";
        } else if (ch != kEof) {
          const char b = static_cast<char>(ch);
          percent_encode(*url_.opaque_path, std::string_view(&b, 1), PercentEncodeSet::kC0Control);
        }
        break;

      case State::kQuery:
        if (ch == '#' || ch == kEof) {
          percent_encode(*url_.query, buffer_,
                         special() ? PercentEncodeSet::kSpecialQuery : PercentEncodeSet::kQuery);
          buffer_.clear();
          if (ch == '#') {
            start_fragment();
          }
        } else {
          buffer_ += static_cast<char>(ch);
        }
        break;

      case State::kFragment:
        if (ch != kEof) {
          const char b = static_cast<char>(ch);
          percent_encode(*url_.fragment, std::string_view(&b, 1), PercentEncodeSet::kFragment);
        }
        break;
    }
    return std::nullopt;
  }

  std::string in_;
  std::ptrdiff_t pointer_ = 0;
  State state_ = State::kSchemeStart;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  Span password_;
  std::optional<std::size_t> authority_begin_;
  Url url_;
};

// Bytes that would end or break a line where the text is shown: C0
// controls, DEL, and U+0085, U+2028 and U+2029 (line breaks to some
// readers of records).
std::size_t line_breaking_length(std::string_view rest) {
  const auto b = static_cast<unsigned char>(rest[0]);
  if (b < 0x20 || b == 0x7F) return 1;
  if (rest.starts_with("\xC2\x85")) return 2;
  if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;
  return 0;
}

}  // namespace

Result<Url> parse_url(std::string_view input) {
  return Parser(preprocess(input)).run();
}

namespace {

// Where a '[' at the start of an authority opens an IPv6 host: where a
// ']' closes it before the last '@'. Elsewhere it is a byte of the user.
bool opens_host(std::string_view authority) {
  if (!authority.starts_with('[')) return false;
  const std::size_t close = authority.find(']');
  return close != std::string_view::npos && close < authority.rfind('@');
}

// The userinfo typed in `text` from `user` on: the user runs to the first
// ':', the password from there to the last '@'.
std::optional<UserinfoSpan> userinfo_from(std::string_view text, std::size_t user) {
  if (opens_host(text.substr(user))) return std::nullopt;
  const std::size_t colon = text.find(':', user);
  if (colon == std::string_view::npos) return std::nullopt;
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos || at <= colon) return std::nullopt;
  return UserinfoSpan{user, colon + 1, at};
}

// How `text` reads: whether it parses with a host (not the empty one),
// where the parser finds its password in `text` itself (empty when there is
// none), its userinfo by structure, and the userinfo typed where the
// parser's authority begins (in `input`, the text as the parser reads it:
// tabs and newlines dropped, trimmed, past any slashes).
struct Reading {
  bool parses_with_host = false;
  bool special = false;
  Span parsed;
  std::optional<UserinfoSpan> structure;
  std::string input;
  std::vector<std::size_t> offsets;  // of each byte of `input` in `text`
  std::optional<UserinfoSpan> typed;
};

Reading read_written(std::string_view text) {
  Reading reading;
  reading.input = preprocess(text, &reading.offsets);
  Parser parser(reading.input);
  const auto url = parser.run();
  reading.parses_with_host = url.ok() && url->host && !url->host->serialize().empty();
  reading.special = url.ok() && special_port(url->scheme) >= 0;
  const Span password = parser.password_span();
  if (password.end > password.begin) {
    reading.parsed = {reading.offsets[password.begin], reading.offsets[password.end]};
  }
  reading.structure = userinfo_by_structure(text);
  if (const auto begin = parser.authority_begin()) {
    reading.typed = userinfo_from(reading.input, *begin);
  }
  return reading;
}

// Why a typed password is misread: the parser's authority ends early, at a
// '/', '?', '#' or '\' in the user ("http://al/ice:S3cret@host/") or at the
// start of the password ("http://alice:/S3cret@host/"), so the request would
// go to the user as its host with the password in its path. Where the
// parser's reading is the typed one it stands. A password that begins with
// '/' may hold more of them (base64 does), so an empty port followed by a
// path with an '@' ("http://engine.local:/v1/me@x.com") cannot be told from
// one and is refused too: its '@' can be written %40. A user name holding
// '/' is rare, so a path of more than one part before the '@'
// ("http://h/v1/a:b@c") stands.
enum class Misread { kNo, kUser, kPassword };
// Which part was misread, and the character that ended the authority.
struct Misreading {
  Misread part = Misread::kNo;
  char end = 0;
};

Misreading misread(const Reading& reading) {
  const auto& typed = reading.typed;
  if (!reading.parses_with_host || !typed || typed->at == typed->password) return {};
  const std::string_view input = reading.input;
  const Span password{reading.offsets[typed->password], reading.offsets[typed->at]};
  if (reading.parsed.begin == password.begin && reading.parsed.end == password.end) return {};
  const std::string_view ends = reading.special ? "/?#\\" : "/?#";
  const std::size_t end = input.find_first_of(ends, typed->user);
  // Past the ':', the parser read a port: digits before the path.
  if (end == std::string_view::npos || end > typed->password) return {};
  if (end == typed->password) return {Misread::kPassword, input[end]};
  // After a user, a path holds more than one part where a part is followed
  // by more (an empty path before a query or fragment included).
  const std::string_view path = input.substr(end, typed->at - end);
  if (path.starts_with('/')) {
    const std::size_t next = path.find_first_of(ends, 1);
    if (next != std::string_view::npos && next + 1 < path.size()) return {};
  }
  return {Misread::kUser, input[end]};
}

// Where the password of `text` lies as it is hidden: what the parser found,
// and always, as a floor, all typed from the first ':' after "//" (or the
// start) to the last '@': the structure's span, in the text and in what
// the parser reads (tabs dropped), and the userinfo typed where the
// parser's authority begins. Whatever the parser made of it: a password
// read as a port ("http://alice:6/S3cret@host/"), cut short by a '\'
// ("http://alice:S3cret@h\Pass@host/") or behind a user with a '/'
// ("http://h/v1/a:S3cret@c") is hidden whole. An '@' in a path after a
// port or a ':' is hidden with it: it cannot be told from a password's.
Span hidden_password(std::string_view text) {
  // Every request's address passes here: one without an '@' holds no
  // userinfo to hide, and is not parsed for it.
  if (text.find('@') == std::string_view::npos) return {};
  const Reading reading = read_written(text);
  Span password = reading.parsed;
  auto join = [&](Span part) {
    if (part.end <= part.begin) return;
    password = password.end <= password.begin
                   ? part
                   : Span{std::min(password.begin, part.begin), std::max(password.end, part.end)};
  };
  if (const auto& userinfo = reading.structure) join({userinfo->password, userinfo->at});
  if (const auto userinfo = userinfo_by_structure(reading.input)) {
    join({reading.offsets[userinfo->password], reading.offsets[userinfo->at]});
  }
  if (const auto& typed = reading.typed) {
    join({reading.offsets[typed->password], reading.offsets[typed->at]});
  }
  return password;
}

}  // namespace

std::optional<UserinfoSpan> userinfo_by_structure(std::string_view address) {
  std::size_t i = 0;
  while (i < address.size() && static_cast<unsigned char>(address[i]) <= 0x20) ++i;
  // "scheme://" (or with backslashes, as parsers take them): the user
  // begins past it. A single slash is a scheme-less password's.
  auto slash = [&](std::size_t at) {
    return at < address.size() && (address[at] == '/' || address[at] == '\\');
  };
  std::size_t s = i;
  if (s < address.size() && ascii::is_alpha(address[s])) {
    while (s < address.size() && (ascii::is_alnum(address[s]) || address[s] == '+' ||
                                  address[s] == '-' || address[s] == '.'))
      ++s;
    if (s < address.size() && address[s] == ':' && slash(s + 1) && slash(s + 2)) {
      i = s + 1;
      while (slash(i)) ++i;
    }
  }
  const std::size_t user = i;
  if (opens_host(address.substr(user))) return std::nullopt;
  // A '/', '?' or '#' does not end the user: what a parser reads as a path
  // or a query may be a user name and password typed raw.
  for (; i < address.size() && address[i] != ':'; ++i) {
    if (static_cast<unsigned char>(address[i]) <= 0x20) return std::nullopt;
  }
  if (i == address.size()) return std::nullopt;
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos || at <= i) return std::nullopt;
  return UserinfoSpan{user, i + 1, at};
}

std::optional<PasswordSpan> password_as_hidden(std::string_view address) {
  const Span password = hidden_password(address);
  if (password.end <= password.begin) return std::nullopt;
  return PasswordSpan{password.begin, password.end};
}

vorla_base::Result<void> check_written_password(std::string_view address) {
  // No '@', no userinfo to misread: every request's address is checked,
  // and is not parsed for it.
  if (address.find('@') == std::string_view::npos) return {};
  const Misreading misreading = misread(read_written(address));
  if (misreading.part == Misread::kNo) return {};
  // Both readings are named, with the cure of each: which one was meant,
  // only the writer knows. The '@' falls in the part the character found
  // begins (a special address's '\' is a '/').
  const char end = misreading.end;
  const std::string part = end == '?' ? "query" : end == '#' ? "fragment" : "path";
  std::string found = "'";
  found += end;
  found += '\'';
  std::string cure;
  percent_encode(cure, std::string_view(&end, 1), PercentEncodeSet::kUserinfo);
  const bool user = misreading.part == Misread::kUser;
  std::string text = "the address '" + shown_url(address) + "' reads two ways: a " + part +
                     " with an '@' after " + (user ? "the host" : "an empty port") + ", or " +
                     (user ? "a user name that holds " : "a password that begins with ") + found +
                     "; write the " + part + "'s '@' as %40, or percent-encode the " +
                     (user ? "user name" : "password") + " (" + found + " as " + cure + ")";
  return vorla_base::Error{std::move(text)};
}

std::string shown_url(std::string_view text) {
  const Span password = hidden_password(text);
  std::string masked;
  if (password.end > password.begin) {
    masked.append(text.substr(0, password.begin));
    masked += "***";
    masked.append(text.substr(password.end));
    text = masked;
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = line_breaking_length(text.substr(i));
    if (n == 0) {
      out += text[i++];
    } else {
      percent_encode(out, text.substr(i, n), PercentEncodeSet::kC0Control);
      i += n;
    }
  }
  return out;
}

std::string Url::href() const {
  // Appended piece by piece: g++ 12 misreads `"x" + text` here at -O3
  // (-Wrestrict in the inlined string copy).
  std::string out = scheme;
  out += ':';
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += host->serialize();
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  }
  if (opaque_path) {
    out += *opaque_path;
  } else {
    if (!host && path.size() > 1 && path[0].empty()) out += "/.";
    for (const std::string& segment : path) {
      out += '/';
      out += segment;
    }
  }
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

}  // namespace engine_client
