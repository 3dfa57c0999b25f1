// Writing JSON. Every model type writes itself against a writer type `W`:
// the abstract `JsonWriter`, or one of the text writers, `CompactWriter`
// (no whitespace, the request body) and `IndentedWriter` (two spaces per
// level, the text shown to users), which append to a caller's string. The
// model's writers are templates compiled for each of these (see `Writer`),
// so that writing text makes no virtual call per token.
//
// A model type's writer is one overload of `write_json` found by argument-
// dependent lookup; `json::write(w, x)` dispatches to it and covers the
// standard shapes (bool, integers, double, text, vector, pair, optional):
//
//   template <json::Writer W>
//   void write_json(W& w, const SortOptions& o) {
//     w.begin_record("SortOptions", 3);
//     w.field("descending"), json::write(w, o.descending);
//     w.field("nulls_last"), json::write(w, o.nulls_last);
//     w.field("maintain_order"), json::write(w, o.maintain_order);
//     w.end_record();
//   }
//   VORLA_JSON_FOR_EACH_WRITER(write_json, const SortOptions&);  // in its file
//
//   std::string out;
//   json::CompactWriter writer(out);
//   json::write(writer, value);
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vorla_client/json/value.hpp"

namespace vorla_client::json {

// The shortest text that reads back as `d` (3.0, 0.1, 1e16, 1e-6, -0.0);
// `null` for NaN and the infinities.
void append_double(std::string& out, double d);
// The same text at `out`, which has room for kMaxDoubleText bytes; gives
// its end.
inline constexpr std::size_t kMaxDoubleText = 40;
char* put_double(char* out, double d) noexcept;
std::string double_text(double d);

// `text` as a JSON string: quoted, with `"`, `\`, and controls escaped.
void append_quoted(std::string& out, std::string_view text);
// The same text at `out`, which has room for 6 bytes per byte of text plus
// 18; gives its end.
char* put_quoted(char* out, std::string_view text) noexcept;
// `text` escaped, without the quotes, at `out`, which has room for 6 bytes
// per byte of text plus 16; gives its end. Sets `non_ascii` when the text
// holds a byte of 0x80 or above.
char* put_escaped(char* out, std::string_view text, bool& non_ascii) noexcept;

class JsonWriter {
 public:
  virtual ~JsonWriter() = default;

  // Values. Inside an object each value follows a `key`.
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void integer(std::uint64_t u) = 0;
  virtual void integer(std::int64_t i) = 0;
  virtual void floating(double d) = 0;
  virtual void text(std::string_view s) = 0;
  // `count` is a hint (the writers here need none).
  virtual void begin_array(std::size_t count) = 0;
  virtual void end_array() = 0;
  virtual void begin_object(std::size_t count) = 0;
  virtual void key(std::string_view name) = 0;
  virtual void end_object() = 0;

  // The shapes of model values. Type names, variant indexes and counts are
  // handed over for writers that want them; the text writers use the names.
  virtual void unit_variant(std::string_view type, std::uint32_t index,
                            std::string_view variant) = 0;
  // Single-value variant: then write the value, then end_newtype_variant.
  virtual void begin_newtype_variant(std::string_view type, std::uint32_t index,
                                     std::string_view variant) = 0;
  virtual void end_newtype_variant() = 0;
  // Tuple variant: then each element, then end_tuple_variant.
  virtual void begin_tuple_variant(std::string_view type, std::uint32_t index,
                                   std::string_view variant, std::size_t count) = 0;
  virtual void end_tuple_variant() = 0;
  // Record variant: then field(name) and the value for each member.
  virtual void begin_record_variant(std::string_view type, std::uint32_t index,
                                    std::string_view variant, std::size_t count) = 0;
  virtual void end_record_variant() = 0;
  virtual void begin_record(std::string_view type, std::size_t count) = 0;
  virtual void end_record() = 0;
  // A member of a record or record variant; its value follows.
  virtual void field(std::string_view name) = 0;

  // Whether this writer records the calls for a later replay rather than
  // writing (the tree writer's tape): asked once per tree node, so it is a
  // plain member rather than a cast.
  bool records() const noexcept { return records_; }

  // The levels of tree nodes being written by plain recursion into this
  // writer (model/tree_writer.cpp). Kept by the writer, not the thread: a
  // write cut short by an exception leaves no count behind.
  int tree_depth = 0;

 protected:
  JsonWriter() = default;
  explicit JsonWriter(bool records) noexcept : records_(records) {}
  JsonWriter(const JsonWriter&) = default;
  JsonWriter& operator=(const JsonWriter&) = default;

 private:
  bool records_ = false;
};

// Thrown by an indented writer given a size bound when the next line would
// pass it: indentation grows with the nesting, so a deep tree's indented
// text grows with the square of its depth.
struct TextTooLarge {
  std::size_t depth;  // nesting of the line that passed the bound
};

// Where a TextWriter's text goes: storage that the writer grows, fills and
// then settles to the text's length. Growing never fills the new room, so
// a text is written once, not zeroed first.
class TextBuffer {
 public:
  // The settled text's length: where a writer starts.
  virtual std::size_t size() const noexcept = 0;
  // Room for `need` bytes in all, keeping the first `keep` (the text so
  // far, settled or not); gives the start and sets `capacity`, which is at
  // least `need`. Grows by doubling, so that a long text is moved a few
  // dozen times at most.
  virtual char* reserve(std::size_t keep, std::size_t need, std::size_t& capacity) = 0;
  // The text is the first `n` bytes of the room last given.
  virtual void settle(std::size_t n) noexcept = 0;
  // Empties the text; the memory is kept.
  virtual void clear() noexcept = 0;

  // Whether a byte of 0x80 or above was written (text that is not ASCII):
  // set by the writers, read by whoever hands the text on.
  bool non_ascii = false;

 protected:
  TextBuffer() = default;
  TextBuffer(const TextBuffer&) = default;
  TextBuffer& operator=(const TextBuffer&) = default;
  ~TextBuffer() = default;
  // The capacity to grow to from `capacity` for `need` bytes.
  static std::size_t grown(std::size_t capacity, std::size_t need) noexcept {
    return std::max({need, 2 * capacity, std::size_t{4096}});
  }
};

// A buffer of its own: reused from one text to the next, it keeps its
// memory, and its room is never filled before it is written.
class ByteBuffer final : public TextBuffer {
 public:
  std::size_t size() const noexcept override { return size_; }
  char* reserve(std::size_t keep, std::size_t need, std::size_t& capacity) override;
  void settle(std::size_t n) noexcept override { size_ = n; }

  const char* data() const noexcept { return bytes_.get(); }
  std::string_view view() const noexcept { return {bytes_.get(), size_}; }
  std::size_t capacity() const noexcept { return capacity_; }
  void clear() noexcept override {
    size_ = 0;
    non_ascii = false;
  }
  // Empties the text and gives back the memory.
  void release() noexcept {
    clear();
    bytes_.reset();
    capacity_ = 0;
  }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A caller's string as a TextBuffer: its size is the text, and the room
// ahead is grown as part of its size (filled, as a string must be) until
// the text is settled. A string that no longer holds the room given
// (moved away, or cut short by the caller) is left as it is.
class StringBuffer final : public TextBuffer {
 public:
  explicit StringBuffer(std::string& out) noexcept : out_(out) {}
  std::size_t size() const noexcept override { return out_.size(); }
  char* reserve(std::size_t keep, std::size_t need, std::size_t& capacity) override;
  void settle(std::size_t n) noexcept override;
  void clear() noexcept override {
    out_.clear();
    non_ascii = false;
  }

 private:
  std::string& out_;
  const char* room_ = nullptr;  // the room last given
  std::size_t room_size_ = 0;
};

// Shared by both layouts; the layout is a template parameter so that the
// text is produced without a virtual call per character. The text goes
// through a cursor into a TextBuffer, which is grown ahead in chunks: the
// buffer is settled to the text written whenever a whole value is
// complete, when a bound is passed, and at `finish` or destruction.
template <bool kIndented>
class TextWriter final : public JsonWriter {
 public:
  explicit TextWriter(std::string& out) : string_(out), out_(&*string_) { finish(); }
  explicit TextWriter(TextBuffer& out) : out_(&out) { finish(); }
  // The indented layout with a bound on the whole text's size.
  TextWriter(std::string& out, std::size_t max_size) requires kIndented
      : string_(out), out_(&*string_), max_size_(max_size) {
    finish();
  }
  TextWriter(TextBuffer& out, std::size_t max_size) requires kIndented
      : out_(&out), max_size_(max_size) {
    finish();
  }
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;
  ~TextWriter() override {
    if (!settled_) finish();
  }

  void null() override {
    before_value();
    put("null", 4);
    after_value();
  }
  void boolean(bool b) override {
    before_value();
    if (b) {
      put("true", 4);
    } else {
      put("false", 5);
    }
    after_value();
  }
  void integer(std::uint64_t u) override;
  void integer(std::int64_t i) override;
  void integer(int i) { integer(static_cast<std::int64_t>(i)); }
  void floating(double d) override;
  void text(std::string_view s) override {
    before_value();
    quoted(s);
    after_value();
  }
  void begin_array(std::size_t) override { open('['); }
  void end_array() override { close(']'); }
  void begin_object(std::size_t) override { open('{'); }
  void end_object() override { close('}'); }
  void key(std::string_view name) override {
    separate();
    quoted(name);
    if constexpr (kIndented) {
      put(": ", 2);
    } else {
      put(':');
    }
    after_key_ = true;
  }

  // The model shapes in their JSON forms: a unit variant is its name, any
  // other variant an object of one member named after it, a record an
  // object.
  void unit_variant(std::string_view, std::uint32_t, std::string_view variant) override {
    text(variant);
  }
  void begin_newtype_variant(std::string_view, std::uint32_t, std::string_view variant) override {
    open('{');
    key(variant);
  }
  void end_newtype_variant() override { close('}'); }
  void begin_tuple_variant(std::string_view, std::uint32_t, std::string_view variant,
                           std::size_t) override {
    open('{');
    key(variant);
    open('[');
  }
  void end_tuple_variant() override {
    close(']');
    close('}');
  }
  void begin_record_variant(std::string_view, std::uint32_t, std::string_view variant,
                            std::size_t) override {
    open('{');
    key(variant);
    open('{');
  }
  void end_record_variant() override {
    close('}');
    close('}');
  }
  void begin_record(std::string_view, std::size_t) override { open('{'); }
  void end_record() override { close('}'); }
  void field(std::string_view name) override { key(name); }

  // Settles the buffer to the text written so far; the next write picks up
  // at the buffer's settled end, after whatever the caller appended
  // meanwhile.
  void finish() noexcept {
    if (!settled_) {
      out_->settle(used());
      settled_ = true;
    }
    start_ = cur_ = end_ = nullptr;
  }

 private:
  std::size_t used() const noexcept { return static_cast<std::size_t>(cur_ - start_); }
  // Room for `n` more bytes at the cursor.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - cur_) < n) grow(n);
    return cur_;
  }
  void grow(std::size_t n);
  void put(const char* s, std::size_t n) {
    std::memcpy(room(n), s, n);
    cur_ += n;
  }
  void put(char c) {
    *room(1) = c;
    ++cur_;
  }
  void quoted(std::string_view s) {
    // Room for the worst case, every byte escaped; a long text goes in
    // pieces (quoted_long), so that its room is not six times its size.
    if (s.size() > kQuotedPiece) return quoted_long(s);
    char* out = room(6 * s.size() + 18);
    *out++ = '"';
    out = put_escaped(out, s, out_->non_ascii);
    *out++ = '"';
    cur_ = out;
  }
  static constexpr std::size_t kQuotedPiece = std::size_t{1} << 16;
  void quoted_long(std::string_view s);

  void before_value() {
    if (after_key_) {
      after_key_ = false;
    } else if (depth_ > 0) {
      separate();
    }
  }
  void after_value() {
    if (depth_ == 0) finish();
  }
  void separate() {
    if constexpr (kIndented) {
      // The comma, the line break and the indentation at once.
      const bool comma = !first_;
      first_ = false;
      line_break(comma);
    } else {
      if (first_) {
        first_ = false;
      } else {
        put(',');
      }
    }
  }
  void new_line() { line_break(false); }
  void line_break(bool comma) {
    const std::size_t head = comma ? 2 : 1;
    const std::size_t n = head + 2 * depth_;
    // Short lines with room ahead and within the bound: copies of 32
    // bytes, which take two moves each rather than a call (most lines need
    // one). The rest is kept out of the way (long_line_break), so that this
    // stays small enough to inline.
    if (n > kShortBreak || static_cast<std::size_t>(end_ - cur_) < kShortBreak ||
        used() + n > max_size_) [[unlikely]] {
      return long_line_break(comma);
    }
    const char* start = kLineBreaks.data() + 2 - head;
    for (std::size_t i = 0; i < n; i += 32) std::memcpy(cur_ + i, start + i, 32);
    cur_ += n;
  }
  void long_line_break(bool comma);
  void open(char bracket) {
    before_value();
    put(bracket);
    first_ = true;
    ++depth_;
  }
  void close(char bracket) {
    --depth_;
    if constexpr (kIndented) {
      if (!first_) new_line();
    }
    put(bracket);
    first_ = false;  // the closed container was an entry of its parent
    after_value();
  }

  // Line breaks this long or shorter are copied whole.
  static constexpr std::size_t kShortBreak = 128;
  // ",\n" and the indentation of the first 63 levels, and two blanks over
  // for the whole copies.
  static constexpr std::string_view kLineBreaks =
      ",\n                                                                "
      "                                                                ";
  static_assert(kLineBreaks.size() >= kShortBreak + 1);

  std::optional<StringBuffer> string_;  // the caller's string, when given one
  TextBuffer* out_;
  std::size_t max_size_ = static_cast<std::size_t>(-1);
  char* start_ = nullptr;  // the buffer's first byte, while the cursor is in it
  char* cur_ = nullptr;    // where the next byte goes
  char* end_ = nullptr;    // end of the buffer's room
  // Settled: the buffer holds the text; the cursor is taken up again from
  // its end.
  bool settled_ = true;
  std::size_t depth_ = 0;  // open containers
  bool first_ = true;      // no entry written yet in the innermost one
  bool after_key_ = false;
};

using CompactWriter = TextWriter<false>;
using IndentedWriter = TextWriter<true>;
extern template class TextWriter<false>;
extern template class TextWriter<true>;

// The writer types the model's writers are compiled for: the two text
// layouts, whose calls are then made directly (and mostly inlined) rather
// than through the interface, and the interface itself for any other
// writer. `json::write` hands any other writer over as the interface.
template <class W>
concept Writer = std::same_as<W, JsonWriter> || std::same_as<W, CompactWriter> ||
                 std::same_as<W, IndentedWriter>;

// `w` as the writer type the model's writers are compiled for.
template <class W>
auto& as_writer(W& w) noexcept {
  if constexpr (Writer<W>) {
    return w;
  } else {
    return static_cast<JsonWriter&>(w);
  }
}

// Instantiates the writer template `function(W&, Param)` for every Writer
// type, in the file that defines it (inside its namespace).
#define VORLA_JSON_FOR_EACH_WRITER(function, Param)                      \
  template void function(::vorla_client::json::JsonWriter&, Param);     \
  template void function(::vorla_client::json::CompactWriter&, Param);  \
  template void function(::vorla_client::json::IndentedWriter&, Param)

// ---------------------------------------------------------------------------
// write(w, x): the standard shapes, and model types through their
// `write_json` overloads.

void write_json(JsonWriter& w, const Value& value);
// Faster whole-document writes when the layout is known.
void write_json(CompactWriter& w, const Value& value);
void write_json(IndentedWriter& w, const Value& value);

template <Writer W>
void write_json(W& w, bool b) {
  w.boolean(b);
}
template <Writer W, class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) void write_json(W& w, I i) {
  if constexpr (std::is_signed_v<I>) {
    w.integer(static_cast<std::int64_t>(i));
  } else {
    w.integer(static_cast<std::uint64_t>(i));
  }
}
template <Writer W>
void write_json(W& w, double d) {
  w.floating(d);
}
template <Writer W>
void write_json(W& w, std::string_view s) {
  w.text(s);
}
template <Writer W>
void write_json(W& w, const char* s) {
  w.text(s);
}
template <Writer W>
void write_json(W& w, const std::string& s) {
  w.text(s);
}

template <class W, class T>
void write(W& w, const T& value);

template <Writer W, class T>
void write_json(W& w, const std::vector<T>& items) {
  w.begin_array(items.size());
  for (const T& item : items) write(w, item);
  w.end_array();
}
template <Writer W, class A, class B>
void write_json(W& w, const std::pair<A, B>& pair) {
  w.begin_array(2);
  write(w, pair.first);
  write(w, pair.second);
  w.end_array();
}
template <Writer W, class T>
void write_json(W& w, const std::optional<T>& value) {
  if (value) {
    write(w, *value);
  } else {
    w.null();
  }
}
// An owned child is written as the child.
template <Writer W, class T>
void write_json(W& w, const std::unique_ptr<T>& child) {
  write(w, *child);
}

template <class W, class T>
void write(W& w, const T& value) {
  write_json(as_writer(w), value);
}

// Whole texts.
std::string to_compact_text(const Value& value);
std::string to_indented_text(const Value& value);

}  // namespace vorla_client::json
