// Writing a flat document: one pass over its cells, written straight into
// the output's memory.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vorla_base/prefetch.hpp"
#include "vorla_client/json/byte_scan.hpp"
#include "vorla_client/json/digits.hpp"
#include "vorla_client/json/document.hpp"
#include "vorla_client/json/text_reader.hpp"
#include "vorla_client/json/writer.hpp"

namespace vorla_client::json {

using vorla_base::prefetch;
namespace {

// The output string's own memory, grown ahead of the writing and cut to
// the written length at the end (also when growing fails).
class Sink {
 public:
  explicit Sink(std::string& out) : out_(out) {
    const std::size_t used = out_.size();
    out_.resize(used + 4096);
    at_ = out_.data() + used;
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() { out_.resize(static_cast<std::size_t>(at_ - out_.data())); }

  char* at() const noexcept { return at_; }
  char* limit() const noexcept { return out_.data() + out_.size(); }
  void advance_to(char* p) noexcept { at_ = p; }

  // Room for n more bytes past the write position.
  void grow(std::size_t n) {
    // In small steps: every byte the string is grown by is first zeroed,
    // and zeroing memory that is not in cache stalls on each line, where
    // our own writes would overlap their misses with work. The writer
    // fetches the output ahead (kOutputAhead), so that a step's zeroing
    // and the writes after it find their lines in cache.
    constexpr std::size_t kStep = 2048;
    const std::size_t used = static_cast<std::size_t>(at_ - out_.data());
    out_.resize(used + std::max(n, kStep));
    at_ = out_.data() + used;
  }

 private:
  std::string& out_;
  char* at_;
};

// A hint to fetch the cache line `distance` bytes past `p` (harmless past
// the end of the memory): the writer walks its cells and its output in
// order, faster than the hardware brings them in unasked.
inline void fetch_ahead(const void* p, std::uintptr_t distance) noexcept {
  prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) + distance));
}
// How far ahead: the output at least a growth step of the Sink, so that
// the step's zeroing finds its lines in cache.
constexpr std::uintptr_t kOutputAhead = 8192;
constexpr std::uintptr_t kCellsAhead = 2048;

// A document's string: its arena holds at least 16 readable bytes from the
// start of every string, so a short one is checked in one step.
char* put_document_string(char* out, std::string_view text) noexcept {
#if VORLA_JSON_SSE2
  if (text.size() < 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data()));
    const unsigned inside = (1u << text.size()) - 1;
    if ((byte_scan::special_mask16(v, false) & inside) == 0) {
      *out++ = '"';
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
      out += text.size();
      *out++ = '"';
      return out;
    }
  }
#endif
  return put_quoted(out, text);
}

constexpr char kSpaces[] =
    "                                                                "
    "                                                                ";

// Every value is followed by a comma as it is written; closing a container
// takes back the one after its last entry, and the end of the text the
// one after the whole value. No value's text ends in a comma, so a comma
// before a closing bracket always is a separator.
template <bool kIndented>
void append_document(std::string& text, const Cell* root) {
  struct Level {
    const Cell* end;
    bool object;
  };
  // Documents nest at most as deep as the reader allows. The innermost
  // container lives in locals, the ones around it in `levels`.
  Level levels[TextReader::kMaxDepth + 1];
  std::size_t depth = 0;
  const Cell* c = root;
  const Cell* end = root + ValueRef(root).span();
  bool object = false;
  Sink sink(text);
  // The write position and the end of the room, in registers.
  char* out = sink.at();
  char* limit = sink.limit();
  const auto ensure = [&](std::size_t n) {
    if (static_cast<std::size_t>(limit - out) < n) {
      sink.advance_to(out);
      sink.grow(n);
      out = sink.at();
      limit = sink.limit();
    }
  };
  // Room for a number, a literal or a bracket with its comma.
  constexpr std::size_t kScalarRoom = kMaxDoubleText + 8;
  // A line break and the indentation of `levels` levels at `at`, which
  // has room for 2 * levels + 17 bytes.
  const auto put_new_line = [](char* at, std::size_t levels) {
    *at++ = '\n';
    const std::size_t indent = 2 * levels;
    for (std::size_t i = 0; i < indent; i += 16) std::memcpy(at + i, kSpaces, 16);
    return at + indent;
  };
  for (;;) {
    while (c == end) {
      if (depth == 0) {
        sink.advance_to(out - 1);  // the comma after the whole value
        return;
      }
      ensure(2 * depth + 20);
      if (out[-1] == ',') {
        if constexpr (kIndented) {
          out = put_new_line(out - 1, depth - 1);
        } else {
          --out;
        }
      }
      out[0] = object ? '}' : ']';
      out[1] = ',';
      out += 2;
      --depth;
      end = levels[depth].end;
      object = levels[depth].object;
    }
    // The line break and the member name with the value in one step.
    const std::size_t name_room = object ? ValueRef(c).size() * 6 + 20 : 0;
    ensure(kScalarRoom + (kIndented ? 2 * depth + 17 : 0) + name_room);
    if constexpr (kIndented) {
      if (depth > 0) out = put_new_line(out, depth);
    }
    if (object) {
      out = put_document_string(out, ValueRef(c).as_string());
      *out++ = ':';
      if constexpr (kIndented) *out++ = ' ';
      ++c;
    }
    fetch_ahead(out, kOutputAhead);
    fetch_ahead(c, kCellsAhead);
    // The kinds by a chain of branches, the commonest first: each branch
    // is foretold from its own history, better than one jump over all.
    const ValueRef v(c);
    const Kind kind = v.kind();
    if (kind == Kind::Unsigned) {
      out = digits::put_unsigned(out, v.as_unsigned());
      *out++ = ',';
    } else if (kind == Kind::String) {
      const std::string_view s = v.as_string();
      ensure(s.size() * 6 + 20);
      out = put_document_string(out, s);
      *out++ = ',';
    } else if (kind == Kind::Double) {
      out = put_double(out, v.as_double());
      *out++ = ',';
    } else if (kind >= Kind::Array) {
      *out++ = kind == Kind::Object ? '{' : '[';
      levels[depth++] = {end, object};
      end = c + v.span();
      object = kind == Kind::Object;
    } else if (kind == Kind::Negative) {
      out = digits::put_signed(out, v.as_negative());
      *out++ = ',';
    } else if (kind == Kind::Bool) {
      // Without a branch on the value, which rarely follows a pattern.
      static constexpr char kBools[2][8] = {"false,", "true,"};
      const bool b = v.as_bool();
      std::memcpy(out, kBools[b ? 1 : 0], 8);
      out += b ? 5 : 6;
    } else {
      std::memcpy(out, "null,", 5);
      out += 5;
    }
    ++c;
  }
}

}  // namespace

void append_compact(std::string& out, ValueRef v) {
  append_document<false>(out, v.cell());
}

void append_indented(std::string& out, ValueRef v) {
  append_document<true>(out, v.cell());
}

std::string to_compact_text(ValueRef v) {
  std::string out;
  append_compact(out, v);
  return out;
}

std::string to_indented_text(ValueRef v) {
  std::string out;
  append_indented(out, v);
  return out;
}

void write_json(JsonWriter& w, ValueRef v) {
  struct Level {
    const Cell* end;
    bool object;
  };
  std::vector<Level> open;
  const Cell* c = v.cell();
  const Cell* const stop = c + v.span();
  for (;;) {
    while (!open.empty() && c == open.back().end) {
      if (open.back().object) {
        w.end_object();
      } else {
        w.end_array();
      }
      open.pop_back();
    }
    if (c == stop) break;
    if (!open.empty() && open.back().object) w.key(ValueRef(c++).as_string());
    const ValueRef x(c);
    switch (x.kind()) {
      case Kind::Null:
        w.null();
        break;
      case Kind::Bool:
        w.boolean(x.as_bool());
        break;
      case Kind::Unsigned:
        w.integer(x.as_unsigned());
        break;
      case Kind::Negative:
        w.integer(x.as_negative());
        break;
      case Kind::Double:
        w.floating(x.as_double());
        break;
      case Kind::String:
        w.text(x.as_string());
        break;
      case Kind::Array:
        w.begin_array(x.size());
        open.push_back({c + x.span(), false});
        break;
      case Kind::Object:
        w.begin_object(x.size());
        open.push_back({c + x.span(), true});
        break;
    }
    ++c;
  }
}

}  // namespace vorla_client::json
