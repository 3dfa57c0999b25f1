// Reading JSON text. `TextReader` is a pull reader: each `next()` gives the
// next token in document order, so callers that must report errors in
// streaming order (the node-list reader) can read the text directly;
// `parse` builds the document value on top of it.
//
//   json::TextReader reader(text);
//   for (auto t = reader.next(); t != json::Token::End; t = reader.next()) {
//     if (t == json::Token::Error) return Error{reader.located_error()};
//     if (t == json::Token::Key) use(reader.string());
//     ...
//   }
//
// Syntax errors carry the 1-based line and column (in bytes) of the fault;
// at the end of the text, the column of its last character. Nesting deeper
// than 128 arrays and objects is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vorla_base/result.hpp"
#include "vorla_client/json/byte_scan.hpp"
#include "vorla_client/json/value.hpp"

namespace vorla_client::json {

using vorla_base::Error;
using vorla_base::Result;

enum class Token : std::uint8_t {
  BeginArray,
  EndArray,
  BeginObject,
  EndObject,
  Key,  // a member name; its value's tokens follow
  Null,
  True,
  False,
  Unsigned,  // an integer literal without minus sign that fits in 64 bits
  Negative,  // an integer literal below zero that fits in 64 bits signed
  Double,    // every other number, -0 included
  String,
  End,    // the document and any whitespace after it are read
  Error,  // see error_message(); the reader stays in this state
};

struct TextPosition {
  std::size_t line;
  std::size_t column;
};

class TextReader {
 public:
  static constexpr std::size_t kMaxDepth = 128;

  explicit TextReader(std::string_view text) noexcept : text_(text) {}

  Token next();

  // Payloads of the last token.
  // Key or String: the decoded text, valid until the next call.
  std::string_view string() const noexcept { return string_; }
  std::uint64_t unsigned_value() const noexcept { return unsigned_; }
  std::int64_t negative_value() const noexcept { return negative_; }
  double double_value() const noexcept { return double_; }

  // Open arrays and objects.
  std::size_t depth() const noexcept { return depth_; }

  // After a token that opens an array or object: reads up to and including
  // its closing token. False on a syntax error.
  bool skip_container();
  // After a token that opens an array or object whose text another reader
  // has read whole: continues after its closing token, which ends at
  // `offset`.
  void close_container_at(std::size_t offset) noexcept {
    pos_ = offset;
    --depth_;
  }

  // After Error: the message, and "{message} at line {} column {}".
  const std::string& error_message() const noexcept { return error_; }
  TextPosition error_position() const noexcept { return position_of(error_offset_, true); }
  std::string located_error() const;

  // Where the reader stands: the line and column of the last byte read.
  // For errors about a value as a whole, found after reading it.
  TextPosition position() const noexcept { return position_of(pos_, false); }
  std::string locate(std::string_view message) const;
  // The offset of the first byte not yet read: after a token that opens an
  // array or object, the byte after its bracket.
  std::size_t offset() const noexcept { return pos_; }

 private:
  enum State : std::uint8_t { kArrayFirst, kArrayNext, kObjectFirst, kObjectNext, kObjectColon };

  Token value_token();
  Token after_value_in_array();
  Token object_key(bool first);
  Token string_token(Token kind);
  Token number_token();
  Token literal_token(std::string_view rest, Token kind);
  Token open(State state, Token kind);
  Token fail(std::string_view message, std::size_t offset);
  // False at the end of the text.
  bool skip_whitespace() noexcept {
    const auto* const data = reinterpret_cast<const unsigned char*>(text_.data());
    const auto* const end = data + text_.size();
    pos_ = static_cast<std::size_t>(byte_scan::skip_space(data + pos_, end) - data);
    return pos_ < text_.size();
  }
  bool read_string();
  TextPosition position_of(std::size_t offset, bool at_byte) const noexcept;

  std::string_view text_;
  std::size_t pos_ = 0;
  bool started_ = false;
  bool failed_ = false;
  std::size_t depth_ = 0;
  State stack_[kMaxDepth] = {};
  std::string_view string_;
  std::string scratch_;  // decoded strings that held escapes
  std::uint64_t unsigned_ = 0;
  std::int64_t negative_ = 0;
  double double_ = 0;
  std::string error_;
  std::size_t error_offset_ = 0;
};

// The document value of a whole text; errors read "{message} at line {}
// column {}". A member name repeated in one object keeps its first place
// and takes the last value.
Result<Value> parse(std::string_view text);

// The value that begins with `first`, the token `reader` has just given,
// read up to its last token: for callers that stream a text and take parts
// of it whole. Errors are located as in parse.
Result<Value> read_value(TextReader& reader, Token first);

}  // namespace vorla_client::json
