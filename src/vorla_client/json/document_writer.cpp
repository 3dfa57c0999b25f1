// Writing a flat document: one pass over its cells, written straight into
// the output's memory.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <vector>

#include "vorla_client/json/byte_scan.hpp"
#include "vorla_client/json/digits.hpp"
#include "vorla_client/json/document.hpp"
#include "vorla_client/json/text_reader.hpp"
#include "vorla_client/json/writer.hpp"

namespace vorla_client::json {
namespace {

// The output string's own memory, grown ahead of the writing and cut to
// the written length at the end.
class Sink {
 public:
  explicit Sink(std::string& out) : out_(out) {
    const std::size_t used = out_.size();
    out_.resize(used + 4096);
    at_ = out_.data() + used;
    limit_ = out_.data() + out_.size();
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() { out_.resize(static_cast<std::size_t>(at_ - out_.data())); }

  // Room for n more bytes; gives the write position.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(limit_ - at_) < n) grow(n);
    return at_;
  }
  void advance_to(char* p) noexcept { at_ = p; }

 private:
  void grow(std::size_t n) {
    // In modest steps: every byte the string is grown by is first zeroed.
    constexpr std::size_t kStep = std::size_t{1} << 16;
    const std::size_t used = static_cast<std::size_t>(at_ - out_.data());
    out_.resize(used + std::max(n, kStep));
    at_ = out_.data() + used;
    limit_ = out_.data() + out_.size();
  }

  std::string& out_;
  char* at_;
  char* limit_;
};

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

template <bool kIndented>
void append_document(std::string& text, const Cell* root) {
  struct Level {
    const Cell* end;
    bool object;
  };
  // Documents nest at most as deep as the reader allows.
  Level levels[TextReader::kMaxDepth + 1];
  std::size_t depth = 0;
  const Cell* c = root;
  const Cell* const stop = root + ValueRef(root).span();
  Sink sink(text);
  bool first = true;
  // A line break and the indentation of `depth` levels at `out`, which
  // has room for 2 * depth + 17 bytes.
  const auto put_new_line = [](char* out, std::size_t depth) {
    *out++ = '\n';
    const std::size_t indent = 2 * depth;
    for (std::size_t i = 0; i < indent; i += 16) std::memcpy(out + i, kSpaces, 16);
    return out + indent;
  };
  for (;;) {
    while (depth > 0 && c == levels[depth - 1].end) {
      const bool object = levels[--depth].object;
      char* out = sink.room(2 * depth + 18);
      if constexpr (kIndented) {
        if (!first) out = put_new_line(out, depth);
      }
      *out++ = object ? '}' : ']';
      sink.advance_to(out);
      first = false;
    }
    if (c == stop) break;
    if (depth > 0) {
      // The separator, the line break and the member name in one step.
      const bool object = levels[depth - 1].object;
      const std::size_t name_room = object ? ValueRef(c).size() * 6 + 20 : 0;
      char* out = sink.room(1 + (kIndented ? 2 * depth + 17 : 0) + name_room);
      if (!first) *out++ = ',';
      first = false;
      if constexpr (kIndented) out = put_new_line(out, depth);
      if (object) {
        out = put_document_string(out, ValueRef(c).as_string());
        *out++ = ':';
        if constexpr (kIndented) *out++ = ' ';
        ++c;
      }
      sink.advance_to(out);
    }
    const ValueRef v(c);
    switch (v.kind()) {
      case Kind::Null: {
        char* out = sink.room(4);
        std::memcpy(out, "null", 4);
        sink.advance_to(out + 4);
        break;
      }
      case Kind::Bool: {
        char* out = sink.room(5);
        if (v.as_bool()) {
          std::memcpy(out, "true", 4);
          sink.advance_to(out + 4);
        } else {
          std::memcpy(out, "false", 5);
          sink.advance_to(out + 5);
        }
        break;
      }
      case Kind::Unsigned: {
        char* out = sink.room(24);
        sink.advance_to(digits::put_unsigned(out, v.as_unsigned()));
        break;
      }
      case Kind::Negative: {
        char* out = sink.room(24);
        sink.advance_to(digits::put_signed(out, v.as_negative()));
        break;
      }
      case Kind::Double: {
        char* out = sink.room(kMaxDoubleText);
        sink.advance_to(put_double(out, v.as_double()));
        break;
      }
      case Kind::String: {
        const std::string_view s = v.as_string();
        char* out = sink.room(s.size() * 6 + 20);
        sink.advance_to(put_document_string(out, s));
        break;
      }
      case Kind::Array:
      case Kind::Object: {
        char* out = sink.room(1);
        *out++ = v.is_object() ? '{' : '[';
        sink.advance_to(out);
        levels[depth++] = {c + v.span(), v.is_object()};
        first = true;
        break;
      }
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
