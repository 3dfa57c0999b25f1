/*
 * Turns the text of an environment variable into a typed JSON value, falling back to the text
 * itself when no typed reading fits. A single position moves forward through the text while value,
 * array and table call one another for nested content, and an empty optional from any of them
 * abandons the whole attempt. Scalars at the top level must fill the text, whereas bare words
 * inside brackets stop at a delimiter and become text if they are neither boolean nor number. No
 * partial result survives a failure, so one bad item in an array turns the entire variable into
 * plain text.
 */
#include "engine_client/config/env_value.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "vorla_base/ascii.hpp"
#include "vorla_base/utf8.hpp"

namespace engine_client {

namespace json = vorla_client::json;
namespace ascii = vorla_base::ascii;

namespace {

// Narrower than the helper of the same name in load.cpp, which also strips \v and \f around
// variable names; here those two count as part of the value.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// A run of digits without a leading zero (a lone "0" aside); returns its end.
std::optional<std::size_t> integer_digits(std::string_view s, std::size_t i) {
  const std::size_t start = i;
  while (i < s.size() && ascii::is_digit(s[i])) ++i;
  if (i == start) return std::nullopt;
  // "007" is refused and so ends up as text, which keeps its zeros; "0" and "0.5" pass because
  // their integer part is a single digit.
  if (s[start] == '0' && i - start > 1) return std::nullopt;
  return i;
}

// Used for fractions and exponents, where leading zeros are fine: "1.05" and "1e05" are both
// numbers.
std::optional<std::size_t> digits(std::string_view s, std::size_t i) {
  const std::size_t start = i;
  while (i < s.size() && ascii::is_digit(s[i])) ++i;
  if (i == start) return std::nullopt;
  return i;
}

// The whole of `s` as a number, or nothing.
std::optional<json::Value> read_number(std::string_view s) {
  std::size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) ++i;
  auto end = integer_digits(s, i);
  if (!end) return std::nullopt;
  // The integer part is remembered without its sign because from_chars into an unsigned type
  // accepts neither '-' nor '+'.
  const std::size_t int_start = i;
  const std::size_t int_end = *end;
  i = int_end;
  bool fractional = false;
  if (i < s.size() && s[i] == '.') {
    auto e = digits(s, i + 1);
    if (!e) return std::nullopt;
    i = *e;
    fractional = true;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    auto e = digits(s, i);
    if (!e) return std::nullopt;
    i = *e;
    fractional = true;
  }
  // Leftover characters disqualify the word, so "1.2.3" or "10ms" is not a number.
  if (i != s.size()) return std::nullopt;

  if (!fractional) {
    std::uint64_t magnitude = 0;
    auto [p, ec] = std::from_chars(s.data() + int_start, s.data() + int_end, magnitude);
    if (ec == std::errc() && p == s.data() + int_end) {
      // "-0" takes this path too and becomes the integer 0, while "-0.0" is fractional and is read
      // as a double.
      if (!negative || magnitude == 0) return json::Value(magnitude);
      constexpr std::uint64_t kMostNegative = std::uint64_t{1} << 63;
      // The bound is 2^63, so -9223372036854775808 still fits; one further down falls through to
      // the double below, as does a positive value past 2^64 - 1.
      if (magnitude <= kMostNegative) {
        // Two's complement of the magnitude, without signed overflow.
        return json::Value::from_negative(
            static_cast<std::int64_t>(~magnitude + 1));
      }
    }
  }
  // from_chars takes no leading '+'.
  const std::size_t from = s[0] == '+' ? 1 : 0;
  double d = 0;
  auto [p, ec] = std::from_chars(s.data() + from, s.data() + s.size(), d);
  // A result out of range, such as "1e400", gives nothing rather than infinity, and the word stays
  // text.
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
  return json::Value(d);
}

// A bare word: a boolean or a number when it reads as one, else text.
json::Value read_bare(std::string_view word) {
  if (word == "true") return json::Value(true);
  if (word == "false") return json::Value(false);
  if (auto n = read_number(word)) return std::move(*n);
  return json::Value(word);
}

// Recursive descent over the text; any fault gives nothing and the caller
// keeps the text as it is.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  std::optional<json::Value> whole() {
    skip_blanks();
    auto v = value(0, Context::kTop);
    if (!v) return std::nullopt;
    skip_blanks();
    // Rejects text after a closed value: `[1] x` is plain text, not an array.
    if (pos_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  // Where a bare word stands: it ends at the characters that close it.
  enum class Context { kTop, kArrayItem, kTableKey, kTableValue };

  bool at_end() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }
  void skip_blanks() {
    while (!at_end() && is_blank(peek())) ++pos_;
  }

  // Expects blanks to be skipped already. `depth` is the number of arrays and tables open around
  // this value.
  std::optional<json::Value> value(std::size_t depth, Context context) {
    if (at_end()) return std::nullopt;
    switch (peek()) {
      case '"': {
        auto text = quoted();
        if (!text) return std::nullopt;
        return json::Value(std::move(*text));
      }
      case '[':
        // Checked before descending, which bounds the recursion: 128 nested brackets are read, and
        // a 129th makes the whole value text.
        if (depth >= kMaxEnvValueDepth) return std::nullopt;
        return array(depth + 1);
      case '{':
        if (depth >= kMaxEnvValueDepth) return std::nullopt;
        return table(depth + 1);
      default:
        break;
    }
    if (context == Context::kTop) {
      // Only whole scalars here; anything else is plain text.
      auto word = trim(s_.substr(pos_));
      // Consuming everything lets the end check in whole() pass; a word that is no scalar gives
      // nothing, so read_env_value returns the original text with its blanks.
      pos_ = s_.size();
      if (word == "true") return json::Value(true);
      if (word == "false") return json::Value(false);
      return read_number(word);
    }
    auto word = bare(context);
    if (!word) return std::nullopt;
    return read_bare(*word);
  }

  // A bare word up to the character that ends it in this context, trimmed.
  std::optional<std::string_view> bare(Context context) {
    const std::size_t start = pos_;
    while (!at_end()) {
      const char c = peek();
      if (c == '[' || c == ']' || c == '{' || c == '}' || c == '"' || c == ',') break;
      // Only a key ends at '=', so `{a = b=c}` gives "a" the text "b=c".
      if (c == '=' && context == Context::kTableKey) break;
      ++pos_;
    }
    auto word = trim(s_.substr(start, pos_ - start));
    // This is what refuses empty items: in `[a,,b]` the second item starts on a comma and yields
    // no characters.
    if (word.empty()) return std::nullopt;
    return word;
  }

  // Called with the position on the opening quote; on success it is left just past the closing
  // one. Line breaks and delimiters inside are taken literally.
  std::optional<std::string> quoted() {
    ++pos_;  // opening quote
    std::string out;
    while (!at_end()) {
      const char c = s_[pos_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_end()) return std::nullopt;
      switch (s_[pos_++]) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '0': out += '\0'; break;
        case 'u': {
          auto cp = braced_code_point();
          if (!cp) return std::nullopt;
          vorla_base::utf8::append(out, *cp);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;  // unterminated
  }

  // "{1F600}" after "\u": one to six hex digits naming a Unicode scalar.
  std::optional<std::uint32_t> braced_code_point() {
    if (at_end() || peek() != '{') return std::nullopt;
    const std::size_t start = ++pos_;
    while (!at_end() && peek() != '}') ++pos_;
    if (at_end()) return std::nullopt;
    const std::string_view hex = s_.substr(start, pos_ - start);
    ++pos_;  // closing brace
    // Six hex digits fill at most 24 bits, so the conversion below cannot overflow its 32-bit
    // target.
    if (hex.empty() || hex.size() > 6) return std::nullopt;
    std::uint32_t cp = 0;
    auto [p, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), cp, 16);
    // Catches non-hex characters, including ones after a valid start: "1G" parses as 1 but stops
    // short of the end.
    if (ec != std::errc() || p != hex.data() + hex.size()) return std::nullopt;
    // Surrogates and values past the last code point are not scalars and have no valid UTF-8 form.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return cp;
  }

  // Items separated by commas up to `close`; a trailing comma is allowed.
  // `item` reads one item with the position at its first character.
  template <class Item>
  bool items(char close, Item&& item) {
    ++pos_;  // opening bracket
    skip_blanks();
    while (true) {
      if (at_end()) return false;
      // Tested at the top of each round, so it accepts both an empty list and a closing bracket
      // after a trailing comma.
      if (peek() == close) {
        ++pos_;
        return true;
      }
      // `item` is never called at the end of the text, which is why the table's reader may peek at
      // once.
      if (!item()) return false;
      skip_blanks();
      if (at_end()) return false;
      if (peek() == ',') {
        ++pos_;
        skip_blanks();
      } else if (peek() != close) {
        return false;
      }
    }
  }

  std::optional<json::Value> array(std::size_t depth) {
    json::Array out;
    const bool ok = items(']', [&] {
      auto v = value(depth, Context::kArrayItem);
      if (!v) return false;
      out.push_back(std::move(*v));
      return true;
    });
    if (!ok) return std::nullopt;
    return json::Value(std::move(out));
  }

  std::optional<json::Value> table(std::size_t depth) {
    json::Object out;
    const bool ok = items('}', [&] {
      std::string key;
      if (peek() == '"') {
        auto k = quoted();
        if (!k) return false;
        key = std::move(*k);
      } else {
        auto k = bare(Context::kTableKey);
        if (!k) return false;
        key = std::string(*k);
      }
      skip_blanks();
      if (at_end() || peek() != '=') return false;
      ++pos_;
      skip_blanks();
      auto v = value(depth, Context::kTableValue);
      // A repeated key fails the whole table instead of letting one value win. The lookup must
      // come before the key is moved from.
      if (!v || out.find(key)) return false;  // each key once
      out.emplace(std::move(key), std::move(*v));
      return true;
    });
    if (!ok) return std::nullopt;
    return json::Value(std::move(out));
  }

  // Not owned: the text must outlive the Reader and the views bare() returns.
  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

json::Value read_env_value(std::string_view text) {
  if (auto v = Reader(text).whole()) return std::move(*v);
  // The untouched input, not a trimmed one: " 42 " becomes the number 42, but " hi " keeps both
  // blanks.
  return json::Value(text);
}

}  // namespace engine_client
