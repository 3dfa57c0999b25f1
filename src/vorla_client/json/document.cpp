#include "vorla_client/json/document.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

#include "vorla_client/json/byte_scan.hpp"
#include "vorla_client/json/text_reader.hpp"
#include "vorla_client/json/text_scan.hpp"

namespace vorla_client::json {

namespace {

using Byte = unsigned char;

std::string_view name_of(const Cell* c) noexcept {
  return ValueRef(c).as_string();
}

}  // namespace

// The reader: one pass over the text, cells appended in document order,
// containers completed when they close.
struct DocumentReader {
  // Objects up to this many members are checked for repeated name hashes
  // with a table on the stack.
  static constexpr std::size_t kSmallObject = 48;
  static constexpr std::size_t kFewMembers = 16;
  static constexpr int kSmallTableBits = 7;
  static constexpr std::size_t kSmallTable = std::size_t{1} << kSmallTableBits;

  Document& doc;

  // Grows the cell array, keeping the cells written so far.
  static void grow_cells(Document& d, std::size_t used, std::size_t at_least) {
    std::size_t capacity = std::max<std::size_t>(d.cell_capacity_ * 2, 64);
    capacity = std::max(capacity, at_least);
    auto cells = std::make_unique_for_overwrite<Cell[]>(capacity);
    if (used > 0) std::memcpy(cells.get(), d.cells_.get(), used * sizeof(Cell));
    d.cells_ = std::move(cells);
    d.cell_capacity_ = capacity;
  }

  // Whether two of the n name hashes at h are equal: then the object may
  // repeat a name and is looked at closely. Small objects compare all
  // pairs, without early exit so that the compiler compares several at
  // once; larger ones use a table.
  bool hashes_repeat(const std::uint64_t* h, std::size_t n) {
    if (n <= kFewMembers) {
      bool match = false;
      for (std::size_t i = 1; i < n; ++i) {
        for (std::size_t j = 0; j < i; ++j) match |= h[i] == h[j];
      }
      return match;
    }
    if (n <= kSmallObject) {
      std::uint8_t table[kSmallTable] = {};  // position + 1, 0 = free
      for (std::size_t i = 0; i < n; ++i) {
        std::size_t slot = h[i] >> (64 - kSmallTableBits);
        for (; table[slot] != 0; slot = (slot + 1) % kSmallTable) {
          if (h[table[slot] - 1u] == h[i]) return true;
        }
        table[slot] = static_cast<std::uint8_t>(i + 1);
      }
      return false;
    }
    std::size_t capacity = 2 * kSmallTable;
    while (capacity < n * 2) capacity *= 2;
    std::vector<std::uint32_t>& table = doc.name_table_;
    table.assign(capacity, 0);
    const std::size_t mask = capacity - 1;
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t slot = h[i] & mask;
      for (; table[slot] != 0; slot = (slot + 1) & mask) {
        if (h[table[slot] - 1] == h[i]) return true;
      }
      table[slot] = static_cast<std::uint32_t>(i + 1);
    }
    return false;
  }

  // Rewrites the members of the object at `object`, the last value written
  // (ending at `stop`), so that each name keeps its first place and takes
  // its last value (an object without repeated names stays as it is).
  // Gives the new end.
  static Cell* merge_duplicate_names(Cell* object, Cell* stop) {
    struct Entry {
      const Cell* name;
      const Cell* value;  // the last value given for the name
    };
    std::vector<Entry> entries;
    std::unordered_map<std::string_view, std::size_t> first;
    for (const Cell* c = object + 1; c < stop; c += 1 + ValueRef(c + 1).span()) {
      const auto [it, inserted] = first.try_emplace(name_of(c), entries.size());
      if (inserted) {
        entries.push_back({c, c + 1});
      } else {
        entries[it->second].value = c + 1;
      }
    }
    std::vector<Cell> merged;
    merged.reserve(static_cast<std::size_t>(stop - object));
    for (const Entry& e : entries) {
      merged.push_back(*e.name);
      merged.insert(merged.end(), e.value, e.value + ValueRef(e.value).span());
    }
    std::memcpy(object + 1, merged.data(), merged.size() * sizeof(Cell));
    object->head = cell_head(Kind::Object, entries.size());
    object->payload = merged.size() + 1;
    return object + 1 + merged.size();
  }

  // Decodes the string whose opening quote is at p into the arena at
  // `out`; gives the byte after the closing quote, or null.
  static const Byte* string(const Byte* p, const Byte* end, char*& arena) noexcept {
    ++p;
    char* out = arena;  // in a register; written back once
    scan::Fault fault{};
    for (;;) {
#if VORLA_JSON_SSE2
      // Sixteen bytes a step. The end of the string is taken from the
      // quotes alone, and the other special bytes only checked for before
      // it: the next token's position waits on fewer steps.
      while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        const unsigned quote =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
        const unsigned any = byte_scan::special_mask16(v, true);
        if (quote != 0) {
          const int n = std::countr_zero(quote);
          if ((any & ((1u << n) - 1)) == 0) {
            arena = out + n;
            return p + n + 1;
          }
        } else if (any == 0) {
          p += 16;
          out += 16;
          continue;
        }
        // A special byte before the closing quote, or in a block without
        // one.
        const int n = std::countr_zero(any);
        out += n;
        p += n;
        break;
      }
      if (end - p < 16) p = byte_scan::copy_plain_portable(p, end, out, /*non_ascii=*/true);
#else
      p = byte_scan::copy_plain_portable(p, end, out, /*non_ascii=*/true);
#endif
      if (p == end) return nullptr;
      const Byte c = *p;
      if (c == '"') {
        arena = out;
        return p + 1;
      }
      if (c == '\\') {
        p = scan::escape(p, end, out, fault);
        if (p == nullptr) return nullptr;
      } else if (c < 0x20) {
        return nullptr;
      } else {
        const Byte* const run_end = scan::utf8_run(p, end, fault);
        if (!fault.message.empty()) return nullptr;
        std::memcpy(out, p, static_cast<std::size_t>(run_end - p));
        out += run_end - p;
        p = run_end;
      }
    }
  }

  // Past the string whose opening quote is at p, checked as `string`
  // checks it but stored nowhere; null on a fault. Most strings (names
  // above all) are short and plain: their closing quote is found in the
  // sixteen bytes after the opening one, inline, before the general loop.
  static const Byte* skip_string(const Byte* p, const Byte* end) noexcept {
#if VORLA_JSON_SSE2
    if (end - p > 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
      const unsigned quote =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
      if (quote != 0) {
        const int n = std::countr_zero(quote);
        if ((byte_scan::special_mask16(v, true) & ((1u << n) - 1)) == 0) return p + n + 2;
      }
    }
#endif
    return skip_long_string(p, end);
  }

  static const Byte* skip_long_string(const Byte* p, const Byte* end) noexcept {
    ++p;
    for (;;) {
      p = byte_scan::find_special(p, end, /*non_ascii=*/true);
      if (p == end) return nullptr;
      const Byte c = *p;
      if (c == '"') return p + 1;
      scan::Fault fault{};
      if (c == '\\') {
        char decoded[4];  // an escape decodes to at most four bytes
        char* out = decoded;
        p = scan::escape(p, end, out, fault);
        if (p == nullptr) return nullptr;
      } else if (c < 0x20) {
        return nullptr;
      } else {
        p = scan::utf8_run(p, end, fault);
        if (!fault.message.empty()) return nullptr;
      }
    }
  }

  // Whether a number of this class reads the same where integers have any
  // size and every other number is a double (see plain_json).
  static bool plain_number(scan::NumberKind kind, std::uint64_t bits) noexcept {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    switch (kind) {
      case scan::NumberKind::Unsigned:
        return bits <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      case scan::NumberKind::Double: {
        const double d = std::bit_cast<double>(bits);
        return std::fabs(d) < kTwoTo63 && !(d == 0 && std::signbit(d));
      }
      default:
        return true;
    }
  }

  // With kBuild, the whole text into the document; without, only whether
  // it reads and its numbers are plain, with nothing stored. False on any
  // fault (the pull reader then names it). One reader for both, so that
  // the check accepts exactly the texts the document does.
  //
  // With kLeading, only the value at the start of the text is read (the
  // text must start with it), and its length is put in `leading`; what
  // follows is not looked at. `max_depth` then bounds the nesting, for
  // values read from inside a text whose reader counts the levels around
  // them. (A parameter of the template, so that whole texts are read by
  // code without these two in registers.)
  template <bool kBuild, bool kLeading = false>
  bool read(std::string_view text, std::size_t max_depth = TextReader::kMaxDepth,
            std::size_t* leading = nullptr) {
    if constexpr (!kLeading) max_depth = TextReader::kMaxDepth;
    const Byte* p = reinterpret_cast<const Byte*>(text.data());
    const Byte* const end = p + text.size();

    char* out = nullptr;
    Cell* cells = nullptr;
    Cell* cur = nullptr;
    Cell* limit = nullptr;
    if constexpr (kBuild) {
      // Decoded strings are never longer than their text, so an arena the
      // size of the text never moves; the slack takes the copy loop's whole
      // 16-byte stores and the name hash's 8-byte loads. Zeroed once, so
      // that every byte read is initialised.
      const std::size_t arena_needed = text.size() + 32;
      if (doc.arena_capacity_ < arena_needed) {
        doc.arena_.reset();
        doc.arena_ = std::make_unique<char[]>(arena_needed);
        doc.arena_capacity_ = arena_needed;
      }
      out = doc.arena_.get();
      const std::size_t cells_guess = text.size() / 6 + 16;
      if (doc.cell_capacity_ < cells_guess) grow_cells(doc, 0, cells_guess);
      cells = doc.cells_.get();
      cur = cells;
      limit = cells + doc.cell_capacity_;
    }

    // The innermost open container lives in locals; the ones around it
    // wait on the stack.
    struct Open {
      std::size_t index;
      std::size_t count;
      bool object;
    };
    Open stack[TextReader::kMaxDepth];
    std::size_t depth = 0;
    Open top{0, 0, false};

    const auto reserve_cell = [&] {
      if (kBuild && cur == limit) {
        const std::size_t used = static_cast<std::size_t>(cur - cells);
        grow_cells(doc, used, used + 1);
        cells = doc.cells_.get();
        cur = cells + used;
        limit = cells + doc.cell_capacity_;
      }
    };
    const auto put = [&](Cell cell) {
      if constexpr (kBuild) {
        reserve_cell();
        *cur++ = cell;
      }
    };
    // The hashes of the names of the open objects' members, innermost
    // object last: an object's are the top `count` ones when it closes.
    // (Only the document keeps them.)
    std::vector<std::uint64_t>& hash_store = doc.name_hashes_;
    if (kBuild && hash_store.size() < 64) hash_store.resize(64);
    std::uint64_t* hashes = hash_store.data();
    std::uint64_t* hash_top = hashes;
    std::uint64_t* hash_limit = hashes + hash_store.size();

    const auto put_string = [&](Kind kind) {
      if constexpr (!kBuild) {
        p = skip_string(p, end);
        return p != nullptr;
      }
      char* const start = out;
      p = string(p, end, out);
      if (p == nullptr) return false;
      reserve_cell();
      *cur++ = Cell{cell_head(kind, static_cast<std::uint64_t>(out - start)),
                    static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(start))};
      return true;
    };

    p = byte_scan::skip_space(p, end);
    if (p == end) return false;

  value:
    // Strings and numbers by branches first: with the history of the
    // branches before them they are better foretold than the table jump.
    if (*p == '"') goto string_value;
    if (scan::is_digit(*p) || *p == '-') goto number_value;
    switch (*p) {
      case '"':
      string_value:
        if (!put_string(Kind::String)) return false;
        goto after_value;
      case '[':
      case '{': {
        if (depth == max_depth) return false;
        const bool object = *p == '{';
        if (depth > 0) stack[depth - 1] = top;
        ++depth;
        if constexpr (kBuild) {
          reserve_cell();
          top = {static_cast<std::size_t>(cur - cells), 0, object};
          *cur++ = Cell{cell_head(object ? Kind::Object : Kind::Array), 0};
        } else {
          top = {0, 0, object};
        }
        p = byte_scan::skip_space(p + 1, end);
        if (p == end) return false;
        if (*p == (object ? '}' : ']')) {
          ++p;
          goto close;
        }
        if (object) goto key;
        goto value;
      }
      case 't':
        if (end - p < 4 || std::memcmp(p, "true", 4) != 0) return false;
        p += 4;
        put(Cell{cell_head(Kind::Bool), 1});
        goto after_value;
      case 'f':
        if (end - p < 5 || std::memcmp(p, "false", 5) != 0) return false;
        p += 5;
        put(Cell{cell_head(Kind::Bool), 0});
        goto after_value;
      case 'n':
        if (end - p < 4 || std::memcmp(p, "null", 4) != 0) return false;
        p += 4;
        put(Cell{cell_head(Kind::Null), 0});
        goto after_value;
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
      number_value: {
        scan::NumberKind kind = scan::NumberKind::Error;
        std::uint64_t bits = 0;
        if (const Byte* const quick_end = scan::quick_number(p, end, kind, bits)) {
          p = quick_end;
        } else {
          const scan::Number n = scan::number(p, end);
          kind = n.kind;
          switch (n.kind) {
            case scan::NumberKind::Unsigned:
              bits = n.u;
              break;
            case scan::NumberKind::Negative:
              bits = static_cast<std::uint64_t>(n.i);
              break;
            case scan::NumberKind::Double:
              bits = std::bit_cast<std::uint64_t>(n.d);
              break;
            case scan::NumberKind::Error:
              return false;
          }
          p = n.end;
        }
        static_assert(static_cast<int>(Kind::Negative) - static_cast<int>(Kind::Unsigned) ==
                          static_cast<int>(scan::NumberKind::Negative) &&
                      static_cast<int>(Kind::Double) - static_cast<int>(Kind::Unsigned) ==
                          static_cast<int>(scan::NumberKind::Double));
        if constexpr (!kBuild) {
          if (!plain_number(kind, bits)) return false;
        }
        put(Cell{static_cast<std::uint64_t>(Kind::Unsigned) + static_cast<std::uint64_t>(kind),
                 bits});
        goto after_value;
      }
      default:
        return false;
    }

  after_value:
    if (depth == 0) goto done;
    ++top.count;
    p = byte_scan::skip_space(p, end);
    if (p == end) return false;
    if (top.object) {
      if (*p == ',') {
        p = byte_scan::skip_space(p + 1, end);
        if (p == end) return false;
        goto key;
      }
      if (*p != '}') return false;
    } else {
      if (*p == ',') {
        p = byte_scan::skip_space(p + 1, end);
        if (p == end) return false;
        goto value;
      }
      if (*p != ']') return false;
    }
    ++p;
    goto close;

  key:
    if (*p != '"' || !put_string(Kind::String)) return false;
    if constexpr (kBuild) {
      if (hash_top == hash_limit) {
        const std::size_t used = static_cast<std::size_t>(hash_top - hashes);
        hash_store.resize(used * 2);
        hashes = hash_store.data();
        hash_top = hashes + used;
        hash_limit = hashes + hash_store.size();
      }
      *hash_top++ = name_hash(name_of(cur - 1));
    }
    p = byte_scan::skip_space(p, end);
    if (p == end || *p != ':') return false;
    p = byte_scan::skip_space(p + 1, end);
    if (p == end) return false;
    goto value;

  close : {
    const Open o = top;
    if (--depth > 0) top = stack[depth - 1];
    if constexpr (!kBuild) goto after_value;
    Cell* const container = cells + o.index;
    container->head = cell_head(o.object ? Kind::Object : Kind::Array, o.count);
    container->payload = static_cast<std::uint64_t>(cur - container);
    if (o.object) {
      hash_top -= o.count;
      if (o.count >= 2 && hashes_repeat(hash_top, o.count)) {
        cur = merge_duplicate_names(container, cur);
      }
    }
    goto after_value;
  }

  done:
    if constexpr (kLeading) {
      *leading = static_cast<std::size_t>(p - reinterpret_cast<const Byte*>(text.data()));
      if constexpr (kBuild) doc.count_ = static_cast<std::size_t>(cur - cells);
      return true;
    }
    p = byte_scan::skip_space(p, end);
    if constexpr (kBuild) doc.count_ = static_cast<std::size_t>(cur - cells);
    return p == end;
  }
};

Document::Document() noexcept = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

bool Document::read(std::string_view text) {
  count_ = 0;
  if (DocumentReader{*this}.read<true>(text)) return true;
  count_ = 0;
  return false;
}

bool Document::read_leading(std::string_view text, std::size_t max_depth, std::size_t& length) {
  count_ = 0;
  if (!text.empty() && !byte_scan::is_space(static_cast<unsigned char>(text[0])) &&
      DocumentReader{*this}.read<true, true>(text, max_depth, &length)) {
    return true;
  }
  count_ = 0;
  return false;
}

Result<void> Document::parse(std::string_view text) {
  if (read(text)) return {};
  // The pull reader accepts the same texts and knows the message and the
  // position of the fault.
  TextReader reader(text);
  for (;;) {
    const Token t = reader.next();
    if (t == Token::Error) return Error{reader.located_error()};
    if (t == Token::End) break;
  }
  return Error{"invalid JSON text"};  // unreachable while the readers agree
}

bool plain_json(std::string_view text) noexcept {
  Document unused;
  return DocumentReader{unused}.read<false>(text);
}

Result<Document> parse_document(std::string_view text) {
  Document doc;
  auto r = doc.parse(text);
  if (!r) return std::move(r).error();
  return doc;
}

std::optional<ValueRef> ValueRef::find(std::string_view name) const noexcept {
  for (const MemberRef m : members()) {
    if (m.name == name) return m.value();
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Owned copies

// Builds objects from members already known to be unique.
struct DocumentConversion {
  static Value convert(ValueRef v) {
    switch (v.kind()) {
      case Kind::Null:
        return Value();
      case Kind::Bool:
        return Value(v.as_bool());
      case Kind::Unsigned:
        return Value::from_unsigned(v.as_unsigned());
      case Kind::Negative:
        return Value::from_negative(v.as_negative());
      case Kind::Double:
        return Value(v.as_double());
      case Kind::String:
        return Value(v.as_string());
      case Kind::Array: {
        // Nesting is at most the reader's depth limit, so recursion is safe.
        Array items;
        items.reserve(v.size());
        for (const ValueRef item : v.elements()) items.push_back(convert(item));
        return Value(std::move(items));
      }
      case Kind::Object: {
        Object object;
        object.members_ = members(v);
        object.rebuild_index();
        return Value(std::move(object));
      }
    }
    return Value();
  }

  static std::vector<Member> members(ValueRef object) {
    std::vector<Member> out;
    out.reserve(object.size());
    for (const MemberRef m : object.members()) {
      out.emplace_back(std::string(m.name), convert(m.value()));
    }
    return out;
  }
};

Value to_value(ValueRef v) {
  return DocumentConversion::convert(v);
}

std::vector<Member> to_members(ValueRef object) {
  return DocumentConversion::members(object);
}

Result<Value> parse(std::string_view text) {
  // One document per thread, so that its buffers serve the next text too;
  // what a large text made them grow to is given back.
  constexpr std::size_t kKeptTextSize = std::size_t{1} << 20;
  thread_local Document doc;
  auto r = doc.parse(text);
  if (!r) return std::move(r).error();
  Value value = to_value(doc.root());
  if (text.size() > kKeptTextSize) doc = Document();
  return value;
}

}  // namespace vorla_client::json
