/*
 * Turns JSON text into tokens, one per call, and builds whole document values from them. next() is
 * a state machine: a stack holds one state per open container, and the top state decides what may
 * follow at pos_, while helpers read the keys, strings, numbers and words. The first failure is
 * remembered, and every later call to next() answers Token::Error. read_value pulls tokens from
 * next() and folds finished values into their containers on flat stacks that a thread reuses
 * between calls; skip_container pulls them only to get past a container.
 */
#include "vorla_client/json/text_reader.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "vorla_client/json/byte_scan.hpp"
#include "vorla_client/json/text_scan.hpp"

namespace vorla_client::json {
// Whether a number literal that from_chars found out of range is too large
// (rather than too small, which reads as zero): the decimal exponent of its
// first significant digit decides.
bool scan::literal_too_large(std::string_view literal) noexcept {
  // The literal must already be a well-formed number: the exponent loop below takes each remaining
  // character for a digit without checking it.
  std::size_t i = literal.empty() || literal[0] != '-' ? 0 : 1;
  long long int_digits = 0;
  long long first_significant = -1;  // index among all mantissa digits
  long long index = 0;
  for (; i < literal.size() && is_digit(literal[i]); ++i, ++index, ++int_digits) {
    if (first_significant < 0 && literal[i] != '0') first_significant = index;
  }
  if (i < literal.size() && literal[i] == '.') {
    for (++i; i < literal.size() && is_digit(literal[i]); ++i, ++index) {
      if (first_significant < 0 && literal[i] != '0') first_significant = index;
    }
  }
  long long exponent = 0;
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    const bool negative = i < literal.size() && literal[i] == '-';
    if (i < literal.size() && (literal[i] == '-' || literal[i] == '+')) ++i;
    for (; i < literal.size(); ++i) {
      // Stops growing at a billion so that a very long exponent cannot overflow; the loop still
      // runs over the remaining digits.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (literal[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // With only zeros in the mantissa the value is zero whatever the exponent, as in 0e999.
  if (first_significant < 0) return false;
  // For 0.001e400 there is one integer digit and the first significant digit has index 3, so 1 - 3
  // + 400 = 398 and the number is too large. For 123e-400 the sum is 3 - 0 - 400 = -397, so it is
  // too small.
  return int_digits - first_significant + exponent > 0;
}

// Returns Token::Error so that a caller can record the failure and leave in one statement. Once
// failed_ is set, next() reads no further.
Token TextReader::fail(std::string_view message, std::size_t offset) {
  failed_ = true;
  error_.assign(message);
  error_offset_ = offset;
  return Token::Error;
}

// At depth 0 the first call reads the document's value; later calls accept nothing but whitespace
// and give Token::End each time.
Token TextReader::next() {
  if (failed_) return Token::Error;
  if (depth_ == 0) {
    if (!started_) {
      started_ = true;
      if (!skip_whitespace()) return fail("EOF while parsing a value", pos_);
      return value_token();
    }
    if (skip_whitespace()) return fail("trailing characters", pos_);
    return Token::End;
  }
  State& state = stack_[depth_ - 1];
  switch (state) {
    case kArrayFirst:
      if (!skip_whitespace()) return fail("EOF while parsing a list", pos_);
      if (text_[pos_] == ']') {
        ++pos_;
        --depth_;
        return Token::EndArray;
      }
      // Moved on before the value is read: a nested container pushes its own state above this one,
      // and when it closes this slot must already expect a comma or the end.
      state = kArrayNext;
      return value_token();
    case kArrayNext:
      return after_value_in_array();
    case kObjectFirst:
      return object_key(true);
    case kObjectNext:
      return object_key(false);
    case kObjectColon:
      if (!skip_whitespace()) return fail("EOF while parsing an object", pos_);
      if (text_[pos_] != ':') return fail("expected `:`", pos_);
      ++pos_;
      if (!skip_whitespace()) return fail("EOF while parsing a value", pos_);
      state = kObjectNext;
      return value_token();
  }
  return fail("invalid reader state", pos_);
}

// The state stays kArrayNext, so this runs again after each further element. A `]` right after a
// comma is refused here, so [1,] fails at the bracket, while [] is accepted in kArrayFirst.
Token TextReader::after_value_in_array() {
  if (!skip_whitespace()) return fail("EOF while parsing a list", pos_);
  const char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    --depth_;
    return Token::EndArray;
  }
  if (c != ',') return fail("expected `,` or `]`", pos_);
  ++pos_;
  if (!skip_whitespace()) return fail("EOF while parsing a value", pos_);
  if (text_[pos_] == ']') return fail("trailing comma", pos_);
  return value_token();
}

Token TextReader::object_key(bool first) {
  if (!skip_whitespace()) return fail("EOF while parsing an object", pos_);
  char c = text_[pos_];
  if (c == '}') {
    ++pos_;
    --depth_;
    return Token::EndObject;
  }
  if (!first) {
    if (c != ',') return fail("expected `,` or `}`", pos_);
    ++pos_;
    if (!skip_whitespace()) return fail("EOF while parsing a value", pos_);
    c = text_[pos_];
    if (c == '}') return fail("trailing comma", pos_);
  }
  if (c != '"') return fail("key must be a string", pos_);
  // After the key the next call must find the colon; that step reads the member's value too and
  // sets kObjectNext.
  stack_[depth_ - 1] = kObjectColon;
  return string_token(Token::Key);
}

// Needs pos_ on an existing byte, which the callers ensure by checking skip_whitespace() first.
Token TextReader::value_token() {
  switch (text_[pos_]) {
    case '[':
      return open(kArrayFirst, Token::BeginArray);
    case '{':
      return open(kObjectFirst, Token::BeginObject);
    case '"':
      return string_token(Token::String);
    case 't':
      return literal_token("true", Token::True);
    case 'f':
      return literal_token("false", Token::False);
    case 'n':
      return literal_token("null", Token::Null);
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return number_token();
    default:
      return fail("expected value", pos_);
  }
}

Token TextReader::open(State state, Token kind) {
  // Checked before the push, so kMaxDepth containers may be open at once and the next bracket
  // fails with pos_ still on it.
  if (depth_ == kMaxDepth) return fail("recursion limit exceeded", pos_);
  stack_[depth_++] = state;
  ++pos_;
  return kind;
}

// Compares byte by byte so that the error points at the first wrong one: trux fails at its x. What
// follows the word is not looked at here; in truex the x is refused by the next call.
Token TextReader::literal_token(std::string_view word, Token kind) {
  for (const char expected : word) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a value", pos_);
    if (text_[pos_] != expected) return fail("expected ident", pos_);
    ++pos_;
  }
  return kind;
}

// The scanner works on pointers, so its end and fault positions are turned back into offsets into
// text_. Only the field that belongs to the returned kind is updated; on an error pos_ stays at
// the number's first byte.
Token TextReader::number_token() {
  const auto* const data = reinterpret_cast<const unsigned char*>(text_.data());
  const scan::Number n = scan::number(data + pos_, data + text_.size());
  if (n.kind == scan::NumberKind::Error) {
    return fail(n.fault.message, static_cast<std::size_t>(n.fault.at - data));
  }
  pos_ = static_cast<std::size_t>(n.end - data);
  if (n.kind == scan::NumberKind::Unsigned) {
    unsigned_ = n.u;
    return Token::Unsigned;
  }
  if (n.kind == scan::NumberKind::Negative) {
    negative_ = n.i;
    return Token::Negative;
  }
  double_ = n.d;
  return Token::Double;
}

Token TextReader::string_token(Token kind) {
  return read_string() ? kind : Token::Error;
}

// Expects pos_ on the opening quote and moves it past the closing one only on success. Without
// escapes string_ is taken straight from the input; otherwise the text is pieced together in
// scratch_, which the next string with an escape reuses. For a\nb that means the run "a", the
// decoded newline, then the run "b".
bool TextReader::read_string() {
  const auto* const data = reinterpret_cast<const unsigned char*>(text_.data());
  const auto* const end = data + text_.size();
  const auto* p = data + pos_ + 1;  // past the opening quote
  const auto* run = p;              // start of the bytes not yet copied
  bool escaped = false;
  scan::Fault fault{};
  for (;;) {
    p = byte_scan::find_special(p, end, /*non_ascii=*/true);
    if (p == end) {
      fail("EOF while parsing a string", text_.size());
      return false;
    }
    const unsigned char c = *p;
    if (c == '"') {
      pos_ = static_cast<std::size_t>(p + 1 - data);
      if (!escaped) {
        string_ =
            std::string_view(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
      } else {
        scratch_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        string_ = scratch_;
      }
      return true;
    }
    if (c == '\\') {
      // Only the first escape clears scratch_; later ones add to what this string has gathered so
      // far.
      if (!escaped) scratch_.clear();
      escaped = true;
      scratch_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
      // UTF-8 needs at most four bytes for one code point.
      char decoded[4];
      char* out = decoded;
      p = scan::escape(p, end, out, fault);
      if (p == nullptr) break;
      scratch_.append(decoded, static_cast<std::size_t>(out - decoded));
      run = p;
    } else if (c < 0x20) {
      fault = {"control character (\\u0000-\\u001F) found while parsing a string", p};
      break;
    } else {
      // run stays where it is, so checked non-ASCII bytes are copied together with the plain ones
      // around them.
      p = scan::utf8_run(p, end, fault);
      if (!fault.message.empty()) break;
    }
  }
  fail(fault.message, static_cast<std::size_t>(fault.at - data));
  return false;
}

// Call it while the container to skip is the innermost open one, since depth_ must be at least 1.
// In [[1],2] entered at depth 1 the target is 0: the inner bracket only returns to depth 1, the
// outer one reaches 0. The contents are still fully checked, and false means the reader has
// failed.
bool TextReader::skip_container() {
  const std::size_t target = depth_ - 1;
  for (;;) {
    const Token t = next();
    if (t == Token::Error) return false;
    if (depth_ == target && (t == Token::EndArray || t == Token::EndObject)) return true;
  }
}

// Lines count from 1 and columns count bytes, not characters. If a line starts at offset 4, offset
// 5 is column 2 with at_byte and column 1 without. At the end of the text there is no byte to
// point at, so nothing is added. A newline at the offset itself still belongs to the line it ends.
TextPosition TextReader::position_of(std::size_t offset, bool at_byte) const noexcept {
  if (offset > text_.size()) offset = text_.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  const char* const base = text_.data();
  const char* p = base;
  const char* const stop = base + offset;
  while (p < stop) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(stop - p));
    if (nl == nullptr) break;
    p = static_cast<const char*>(nl) + 1;
    ++line;
    line_start = static_cast<std::size_t>(p - base);
  }
  const std::size_t column = offset - line_start + (at_byte && offset < text_.size() ? 1 : 0);
  return {line, column};
}

namespace {
std::string with_position(std::string_view message, TextPosition at) {
  std::string out(message);
  out += " at line ";
  out += std::to_string(at.line);
  out += " column ";
  out += std::to_string(at.column);
  return out;
}
}  // namespace

std::string TextReader::located_error() const {
  return with_position(error_, error_position());
}

// For complaints of the reader's user: it takes the current position and does not put the reader
// into its failed state.
std::string TextReader::locate(std::string_view message) const {
  return with_position(message, position());
}

// ---------------------------------------------------------------------------
// The document value

namespace {

// The work stacks of read_value. Each thread keeps one set between calls so
// that reading many documents does not regrow them every time; what a
// large document made them grow to is given back.
struct ReadStacks {
  // Records how high both stacks were when a container began; whatever lies above those marks when
  // it ends is its content.
  struct Open {
    bool is_object;
    std::size_t first_value;
    std::size_t first_key;
  };
  std::vector<Open> open;
  std::vector<Value> values;
  std::vector<std::string> keys;
};

// Counts elements of capacity, for values and keys separately. The open stack needs no such limit,
// as the reader's kMaxDepth bounds it.
constexpr std::size_t kKeptStackValues = std::size_t{1} << 16;

// Null before the first read and while a lease holds the set.
thread_local std::unique_ptr<ReadStacks> idle_stacks;

// Borrows the thread's stacks (a fresh set when they are in use) and hands
// them back empty.
class StacksLease {
 public:
  // Moving out leaves idle_stacks null, which is how a second lease on the same thread knows to
  // make its own set.
  StacksLease() : owned_(idle_stacks ? std::move(idle_stacks) : std::make_unique<ReadStacks>()) {}
  StacksLease(const StacksLease&) = delete;
  StacksLease& operator=(const StacksLease&) = delete;
  ~StacksLease() {
    // After a failed read this also destroys the values and names left over from unfinished
    // containers.
    owned_->open.clear();
    owned_->values.clear();
    owned_->keys.clear();
    // Swapped out rather than shrunk: a destructor must not allocate.
    if (owned_->values.capacity() > kKeptStackValues) std::vector<Value>().swap(owned_->values);
    if (owned_->keys.capacity() > kKeptStackValues) std::vector<std::string>().swap(owned_->keys);
    // If another lease has already filled the slot, this set is simply freed.
    if (!idle_stacks) idle_stacks = std::move(owned_);
  }
  ReadStacks& operator*() noexcept { return *owned_; }

 private:
  std::unique_ptr<ReadStacks> owned_;
};

}  // namespace

// `first` is the token the caller has already taken from next(). Exactly one value is read, and
// the reader is left just behind it, so a caller that wants nothing to follow must ask for
// Token::End itself.
Result<Value> read_value(TextReader& reader, Token first) {
  // Finished values of all open containers on one stack, and member names
  // on another; a container is built at its end with one exact allocation.
  StacksLease lease;
  auto& [open, values, keys] = *lease;
  // Called on a token that ends something, there is no value to read.
  if (first == Token::EndArray || first == Token::EndObject || first == Token::Key ||
      first == Token::End) {
    // The reader itself has not failed here, so the message gets its current position.
    // Token::Error is let through to the loop, which reports the reader's own error.
    return Error{reader.locate("expected value")};
  }
  for (Token t = first;; t = reader.next()) {
    switch (t) {
      case Token::BeginArray:
        open.push_back({false, values.size(), keys.size()});
        break;
      case Token::BeginObject:
        open.push_back({true, values.size(), keys.size()});
        break;
      case Token::Key:
        keys.emplace_back(reader.string());
        break;
      case Token::EndArray: {
        // Nested containers have already shrunk to one value each, so everything from this index
        // up is a direct element, in order. An empty array finds nothing there.
        const std::size_t from = open.back().first_value;
        open.pop_back();
        Array array(std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>(from)),
                    std::make_move_iterator(values.end()));
        values.resize(from);
        values.emplace_back(std::move(array));
        break;
      }
      case Token::EndObject: {
        const ReadStacks::Open o = open.back();
        open.pop_back();
        Object object;
        object.reserve(values.size() - o.first_value);
        // Names and values run in step because the reader gives each key before its value and
        // nested objects have removed their own names. In {"a":[1,2]} the array has become
        // values[0] by now and pairs with keys[0].
        for (std::size_t i = o.first_value, k = o.first_key; i < values.size(); ++i, ++k) {
          object.emplace(std::move(keys[k]), std::move(values[i]));
        }
        values.resize(o.first_value);
        keys.resize(o.first_key);
        values.emplace_back(std::move(object));
        break;
      }
      case Token::Null:
        values.emplace_back();
        break;
      case Token::True:
        values.emplace_back(true);
        break;
      case Token::False:
        values.emplace_back(false);
        break;
      case Token::Unsigned:
        values.push_back(Value::from_unsigned(reader.unsigned_value()));
        break;
      case Token::Negative:
        values.push_back(Value::from_negative(reader.negative_value()));
        break;
      case Token::Double:
        values.emplace_back(reader.double_value());
        break;
      case Token::String:
        values.emplace_back(reader.string());
        break;
      case Token::End:  // only after a whole value, which returned below
        return std::move(values.back());
      case Token::Error:
        return Error{reader.located_error()};
    }
    // No open container means the value is complete: a scalar returns at once, a container at its
    // own end token, without asking the reader for more.
    if (open.empty()) return std::move(values.back());
  }
}

}  // namespace vorla_client::json
