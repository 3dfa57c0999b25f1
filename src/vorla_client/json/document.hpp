// A read-only JSON document laid out flat: every value is one 16-byte cell
// in a single array, in document order, each container followed by its
// entries (a member is its name's cell, then its value's cells); all
// strings are decoded into one arena. Reading a text into a document that
// already held one reuses both buffers, and nothing is freed value by
// value.
//
// The reader accepts exactly the texts `json::parse` accepts and fails with
// the same messages ("{message} at line {} column {}"); numbers keep their
// class (unsigned, negative, double), a member name repeated in one object
// keeps its first place and takes the last value, and nesting deeper than
// 128 arrays and objects is refused.
//
// Walking a document:
//
//   json::Document doc;
//   if (auto r = doc.parse(text); !r) return std::move(r).error();
//   const json::ValueRef root = doc.root();
//   switch (root.kind()) {
//     case json::Kind::Unsigned: use(root.as_unsigned()); break;
//     case json::Kind::String:   use(root.as_string()); break;   // string_view
//     case json::Kind::Array:
//       for (json::ValueRef item : root.elements()) ...;
//       break;
//     case json::Kind::Object:
//       for (json::MemberRef m : root.members()) use(m.name, m.value);
//       if (auto size = root.find("size")) ...;
//       break;
//     ...
//   }
//
// Views (ValueRef, MemberRef, the ranges and the strings) stay valid while
// the document lives and is not read into again. `to_value` makes an owned
// tree where one is needed.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorla_base/result.hpp"
#include "vorla_client/json/value.hpp"

namespace vorla_client::json {

using vorla_base::Error;
using vorla_base::Result;

using Kind = Value::Kind;

// One value. `head` holds the kind in its low byte and, above it, a
// string's length or a container's number of entries; `payload` holds the
// number's bits, the string's address, or the number of cells a container
// spans (itself included). A document's arena keeps at least 16 readable
// bytes from the start of every string, for whole-word loads.
struct Cell {
  std::uint64_t head;
  std::uint64_t payload;
};

constexpr std::uint64_t cell_head(Kind kind, std::uint64_t extra = 0) noexcept {
  return static_cast<std::uint64_t>(kind) | extra << 8;
}

// A hash of a document string's length and up to sixteen bytes from its
// ends: member names in one object rarely share all of those. Reads eight
// bytes from the string's start whatever its length, which a document's
// arena allows; shorter strings are masked by table rather than branch, as
// name lengths vary without pattern.
inline std::uint64_t name_hash(std::string_view s) noexcept {
  // The first i bytes in memory order of a word.
  static constexpr auto kKeep = [] {
    std::array<std::uint64_t, 9> t{};
    for (std::size_t i = 1; i < 8; ++i) {
      t[i] = std::endian::native == std::endian::little ? (std::uint64_t{1} << (8 * i)) - 1
                                                         : ~std::uint64_t{0} << (64 - 8 * i);
    }
    t[8] = ~std::uint64_t{0};
    return t;
  }();
  const std::size_t n = s.size();
  const std::size_t kept = n < 8 ? n : 8;
  std::uint64_t a;
  std::uint64_t b;
  std::memcpy(&a, s.data(), 8);
  std::memcpy(&b, s.data() + (n - kept), 8);
  a &= kKeep[kept];
  b &= kKeep[kept];
  const std::uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15ULL) ^ n) * 0xBF58476D1CE4E5B9ULL;
  return h ^ (h >> 31);
}

class ValueRef;

struct MemberRef {
  std::string_view name;
  ValueRef value() const noexcept;
  const Cell* name_cell;
};

class ValueRef {
 public:
  explicit ValueRef(const Cell* cell) noexcept : cell_(cell) {}

  Kind kind() const noexcept { return static_cast<Kind>(cell_->head & 0xFF); }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_unsigned() const noexcept { return kind() == Kind::Unsigned; }
  bool is_negative() const noexcept { return kind() == Kind::Negative; }
  bool is_integer() const noexcept { return is_unsigned() || is_negative(); }
  bool is_double() const noexcept { return kind() == Kind::Double; }
  bool is_number() const noexcept { return is_integer() || is_double(); }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }

  // Accessors: the kind must match.
  bool as_bool() const noexcept { return cell_->payload != 0; }
  std::uint64_t as_unsigned() const noexcept { return cell_->payload; }
  std::int64_t as_negative() const noexcept { return static_cast<std::int64_t>(cell_->payload); }
  double as_double() const noexcept;
  // Any number as the nearest double.
  double to_double() const noexcept;
  std::string_view as_string() const noexcept {
    return {reinterpret_cast<const char*>(static_cast<std::uintptr_t>(cell_->payload)),
            static_cast<std::size_t>(cell_->head >> 8)};
  }

  // Entries of an array or members of an object.
  std::size_t size() const noexcept { return static_cast<std::size_t>(cell_->head >> 8); }
  bool empty() const noexcept { return size() == 0; }

  class ElementIterator;
  class MemberIterator;
  template <class It>
  struct Range {
    It first;
    It last;
    It begin() const noexcept { return first; }
    It end() const noexcept { return last; }
  };
  // An array's elements, an object's members, in document order.
  Range<ElementIterator> elements() const noexcept;
  Range<MemberIterator> members() const noexcept;
  // An object's member value by name.
  std::optional<ValueRef> find(std::string_view name) const noexcept;

  // Cells this value spans (1 for a scalar).
  std::size_t span() const noexcept {
    return kind() >= Kind::Array ? static_cast<std::size_t>(cell_->payload) : 1;
  }
  const Cell* cell() const noexcept { return cell_; }

  class ElementIterator {
   public:
    explicit ElementIterator(const Cell* c) noexcept : c_(c) {}
    ValueRef operator*() const noexcept { return ValueRef(c_); }
    ElementIterator& operator++() noexcept {
      c_ += ValueRef(c_).span();
      return *this;
    }
    bool operator==(const ElementIterator&) const = default;

   private:
    const Cell* c_;
  };
  class MemberIterator {
   public:
    explicit MemberIterator(const Cell* c) noexcept : c_(c) {}
    MemberRef operator*() const noexcept { return {ValueRef(c_).as_string(), c_}; }
    MemberIterator& operator++() noexcept {
      c_ += 1 + ValueRef(c_ + 1).span();
      return *this;
    }
    bool operator==(const MemberIterator&) const = default;

   private:
    const Cell* c_;
  };

 private:
  const Cell* cell_;
};

inline double ValueRef::as_double() const noexcept {
  return std::bit_cast<double>(cell_->payload);
}
inline double ValueRef::to_double() const noexcept {
  switch (kind()) {
    case Kind::Unsigned:
      return static_cast<double>(as_unsigned());
    case Kind::Negative:
      return static_cast<double>(as_negative());
    default:
      return as_double();
  }
}

inline ValueRef MemberRef::value() const noexcept {
  return ValueRef(name_cell + 1);
}

inline auto ValueRef::elements() const noexcept -> Range<ElementIterator> {
  return {ElementIterator(cell_ + 1), ElementIterator(cell_ + span())};
}
inline auto ValueRef::members() const noexcept -> Range<MemberIterator> {
  return {MemberIterator(cell_ + 1), MemberIterator(cell_ + span())};
}

class Document;
// A document holding a copy of `v`, for values built in code (which may nest
// deeper than a text may).
Document document_of(const Value& v);

class Document {
 public:
  Document() noexcept;
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

  // Reads a whole text, replacing what the document held. On failure the
  // document is empty and the error reads "{message} at line {} column {}".
  Result<void> parse(std::string_view text);

  // Reads the value at the very start of `text` (no whitespace before it)
  // and puts its length in `length`; what follows it is not looked at, and
  // arrays and objects nest at most `max_depth` levels. False, with the
  // document empty, where the value does not read; the pull reader, which
  // accepts the same texts, names the fault.
  bool read_leading(std::string_view text, std::size_t max_depth, std::size_t& length);

  bool empty() const noexcept { return count_ == 0; }
  // The document's value; the document must not be empty.
  ValueRef root() const noexcept { return ValueRef(cells_.get()); }

 private:
  friend struct DocumentReader;
  friend Document document_of(const Value& v);
  bool read(std::string_view text);

  std::unique_ptr<Cell[]> cells_;
  std::size_t count_ = 0;
  std::size_t cell_capacity_ = 0;
  std::unique_ptr<char[]> arena_;
  std::size_t arena_capacity_ = 0;
  // Work space of the repeated-name check.
  std::vector<std::uint64_t> name_hashes_;
  std::vector<std::uint32_t> name_table_;
};

// A new document of a whole text.
Result<Document> parse_document(std::string_view text);

// Whether a document would read the text and every number in it reads the
// same where integers have any size and the other numbers are doubles:
// integers within 64 signed bits, doubles other than -0 below 2^63 in
// magnitude (an integer beyond 64 bits, and -0, read as doubles here).
// Nothing is stored, so it costs a fraction of a reading.
bool plain_json(std::string_view text) noexcept;

// An owned copy of the value.
Value to_value(ValueRef v);
// Owned copies of an object's members, in its order (its names are unique).
std::vector<Member> to_members(ValueRef object);

// Whole texts, in the layouts of CompactWriter and IndentedWriter; the
// append forms add to `out`.
void append_compact(std::string& out, ValueRef v);
void append_indented(std::string& out, ValueRef v);
std::string to_compact_text(ValueRef v);
std::string to_indented_text(ValueRef v);

class JsonWriter;
// The value through any writer (for documents embedded in model values).
void write_json(JsonWriter& w, ValueRef v);

}  // namespace vorla_client::json
