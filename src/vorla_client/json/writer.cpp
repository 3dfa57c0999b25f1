#include "vorla_client/json/writer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "vorla_client/json/byte_scan.hpp"
#include "vorla_client/json/digits.hpp"
#include "vorla_client/json/shortest_decimal.hpp"

namespace vorla_client::json {

char* put_double(char* out, double d) noexcept {
  if (!std::isfinite(d)) {
    std::memcpy(out, "null", 4);
    return out + 4;
  }
  if (std::signbit(d)) {
    *out++ = '-';
    d = -d;
  }
  // Whole numbers below 2^53 are their own shortest digits.
  constexpr double kExactWhole = 9007199254740992.0;
  if (d < kExactWhole) {
    const auto whole = static_cast<std::uint64_t>(d);
    if (static_cast<double>(whole) == d) {
      out = digits::put_unsigned(out, whole);
      std::memcpy(out, ".0", 2);
      return out + 2;
    }
    // Decimals of up to four places (prices, measurements). While
    // d * 10^4 is below 2^49, the product is within 1/32 of its exact
    // value and d's rounding interval is narrower than 1/8 of 10^-4: it
    // holds at most one multiple of 10^-4, the one nearest the product, and
    // any shorter decimal in it is that multiple without trailing zeros.
    // Whether the multiple reads back as d is told by the division, which
    // is correctly rounded like a reader's; it is only tried when the
    // product lies within 2^-50 of itself of the multiple (it must lie
    // within 2^-52: the rounding and the interval's half are each below
    // 2^-53 of it), which the digits of most other doubles fail.
    constexpr double kScale = 10000;
    const double scaled = d * kScale;
    if (scaled < 562949953421312.0) {  // 2^49
      // Signed conversions, which take one instruction each way.
      const auto m = static_cast<std::int64_t>(scaled + 0.5);
      const double nearest = static_cast<double>(m);
      if (std::fabs(scaled - nearest) <= scaled * 0x1p-50 && nearest / kScale == d) {
        // No whole number lies between d and m / 10^4 (it would read as
        // itself), so the whole part is d's.
        const std::uint64_t places = static_cast<std::uint64_t>(m) - whole * 10000;
        out = digits::put_unsigned(out, whole);
        *out++ = '.';
        digits::put_four(out, places);
        const int zeros = (places % 10 == 0 ? 1 : 0) + (places % 100 == 0 ? 1 : 0) +
                          (places % 1000 == 0 ? 1 : 0);
        return out + 4 - zeros;
      }
    }
  }
  const ShortestDecimal decimal = shortest_decimal(d);
  // All 17 places of the digits, then whole 16-byte copies into the
  // output, which has room for them.
  char buffer[48] = {};
  const std::uint64_t v = decimal.digits;
  const std::uint64_t rest = v % 10000000000000000ULL;
  buffer[0] = static_cast<char>('0' + v / 10000000000000000ULL);
  digits::put_eight(buffer + 1, rest / 100000000);
  digits::put_eight(buffer + 9, rest % 100000000);
  // Trailing zeros are counted in the text, eight places at a time.
  int zeros = 0;
  for (int end = 17; end > 1; end -= 8) {
    std::uint64_t word;
    std::memcpy(&word, buffer + end - 8, 8);
    word ^= 0x3030303030303030ULL;  // '0' bytes become zero
    if constexpr (std::endian::native == std::endian::little) {
      zeros += word == 0 ? 8 : std::countl_zero(word) / 8;
    } else {
      zeros += word == 0 ? 8 : std::countr_zero(word) / 8;
    }
    if (word != 0) break;
  }
  const int n = digits::count(v) - zeros;
  const int e = decimal.exponent + zeros;  // value = digits * 10^e
  const int k = e + n;                     // place of the decimal point
  const char* const first = buffer + 17 - n - zeros;
  if (k >= 1 && k <= 16) {
    if (e >= 0) {
      std::memcpy(out, first, 16);
      out += n;
      std::memset(out, '0', 16);
      out += e;
      std::memcpy(out, ".0", 2);
      return out + 2;
    }
    std::memcpy(out, first, 16);
    out[k] = '.';
    std::memcpy(out + k + 1, first + k, 16);
    return out + n + 1;
  }
  if (k >= -4 && k <= 0) {
    std::memcpy(out, "0.0000", 6);
    out += 2 - k;
    std::memcpy(out, first, 17);
    return out + n;
  }
  out[0] = first[0];
  out[1] = '.';
  std::memcpy(out + 2, first + 1, 16);
  out += n > 1 ? n + 1 : 1;
  *out++ = 'e';
  return digits::put_signed(out, k - 1);
}

void append_double(std::string& out, double d) {
  char text[kMaxDoubleText];
  out.append(text, static_cast<std::size_t>(put_double(text, d) - text));
}

std::string double_text(double d) {
  std::string out;
  append_double(out, d);
  return out;
}

namespace {

// 0: written as is; otherwise the letter after the backslash, or 'u' for
// \u00XX.
constexpr std::array<char, 256> make_escapes() {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}
constexpr std::array<char, 256> kEscapes = make_escapes();

}  // namespace

namespace {

// Copies a text of 1 to 16 bytes to `out` (room for 16) when none of its
// bytes is special (see byte_scan::special_bytes): two words that overlap
// cover it, so nothing past the text is read. Most keys and names are this
// short, and the 16-byte scan would leave them to a byte at a time.
// Whether any byte of two words is special.
bool any_special(std::uint64_t a, std::uint64_t b, bool non_ascii) noexcept {
#if VORLA_JSON_SSE2
  return byte_scan::special_mask16(
             _mm_set_epi64x(static_cast<long long>(b), static_cast<long long>(a)), non_ascii) != 0;
#else
  return (byte_scan::special_bytes(a, non_ascii) | byte_scan::special_bytes(b, non_ascii)) != 0;
#endif
}

bool copy_short_clean(const unsigned char* p, std::size_t n, char* out, bool non_ascii) noexcept {
  if (n >= 8) {
    const std::uint64_t head = byte_scan::load(p);
    const std::uint64_t tail = byte_scan::load(p + n - 8);
    if (any_special(head, tail, non_ascii)) return false;
    std::memcpy(out, &head, 8);
    std::memcpy(out + n - 8, &tail, 8);
    return true;
  }
  constexpr std::uint64_t kPlain = 0x6161616161616161ULL;  // "aaaaaaaa"
  if (n >= 4) {
    std::uint32_t head;
    std::uint32_t tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    if (any_special(head | std::uint64_t{tail} << 32, kPlain, non_ascii)) return false;
    std::memcpy(out, &head, 4);
    std::memcpy(out + n - 4, &tail, 4);
    return true;
  }
  // The first, middle and last byte, among plain ones.
  const unsigned char first = p[0];
  const unsigned char middle = p[n / 2];
  const unsigned char last = p[n - 1];
  const std::uint64_t word = (kPlain << 24) | first | std::uint64_t{middle} << 8 |
                             std::uint64_t{last} << 16;
  if (any_special(word, kPlain, non_ascii)) return false;
  out[0] = static_cast<char>(first);
  out[n / 2] = static_cast<char>(middle);
  out[n - 1] = static_cast<char>(last);
  return true;
}

}  // namespace

namespace {

// put_escaped past its shortcut: kept out of line, so that the shortcut
// (most keys and names) runs without saving the registers of the scan.
[[gnu::noinline]] char* put_escaped_scan(char* out, std::string_view text,
                                         bool& non_ascii) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  // The scan stops at the first byte of 0x80 or above too, until one is
  // seen: the rest need no look.
  bool seen = non_ascii;
  for (;;) {
    p = byte_scan::copy_plain(p, end, out, /*non_ascii=*/!seen);
    if (p == end) break;
    const unsigned char c = *p++;
    if (c >= 0x80) {
      seen = true;
      *out++ = static_cast<char>(c);
      continue;
    }
    const char escape = kEscapes[c];
    out[0] = '\\';
    if (escape == 'u') {
      constexpr char kHex[] = "0123456789abcdef";
      std::memcpy(out + 1, "u00", 3);
      out[4] = kHex[c >> 4];
      out[5] = kHex[c & 0xF];
      out += 6;
    } else {
      out[1] = escape;
      out += 2;
    }
  }
  non_ascii = seen;
  return out;
}

}  // namespace

char* put_escaped(char* out, std::string_view text, bool& non_ascii) noexcept {
  if constexpr (byte_scan::kEnabled) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    if (text.size() - 1 < 16 && copy_short_clean(p, text.size(), out, !non_ascii)) {
      return out + text.size();
    }
  }
  return put_escaped_scan(out, text, non_ascii);
}

char* put_quoted(char* out, std::string_view text) noexcept {
  bool non_ascii = true;  // not asked: no stop at such bytes
  *out++ = '"';
  out = put_escaped(out, text, non_ascii);
  *out++ = '"';
  return out;
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  const char* run = text.data();
  const char* const end = run + text.size();
  const char* p = run;
  while (p < end) {
    if constexpr (byte_scan::kEnabled) {
      if (end - p >= 8) {
        const std::uint64_t special =
            byte_scan::special_bytes(byte_scan::load(reinterpret_cast<const unsigned char*>(p)),
                                     /*non_ascii=*/false);
        if (special == 0) {
          p += 8;
          continue;
        }
        p += byte_scan::first_flagged(special);
      }
    }
    const char escape = kEscapes[static_cast<unsigned char>(*p)];
    if (escape == 0) {
      ++p;
      continue;
    }
    out.append(run, static_cast<std::size_t>(p - run));
    if (escape == 'u') {
      constexpr char kHex[] = "0123456789abcdef";
      const auto c = static_cast<unsigned char>(*p);
      const char seq[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(seq, 6);
    } else {
      const char seq[2] = {'\\', escape};
      out.append(seq, 2);
    }
    run = ++p;
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out += '"';
}

// ---------------------------------------------------------------------------
// TextWriter

char* ByteBuffer::reserve(std::size_t keep, std::size_t need, std::size_t& capacity) {
  if (need > capacity_) {
    const std::size_t grown_capacity = grown(capacity_, need);
    auto bytes = std::make_unique_for_overwrite<char[]>(grown_capacity);
    if (keep > 0) std::memcpy(bytes.get(), bytes_.get(), keep);
    bytes_ = std::move(bytes);
    capacity_ = grown_capacity;
  }
  capacity = capacity_;
  return bytes_.get();
}

char* StringBuffer::reserve(std::size_t keep, std::size_t need, std::size_t& capacity) {
  (void)keep;  // the string holds it
  if (need > out_.size()) out_.resize(grown(out_.size(), need));
  room_ = out_.data();
  room_size_ = out_.size();
  capacity = room_size_;
  return out_.data();
}

void StringBuffer::settle(std::size_t n) noexcept {
  if (out_.data() == room_ && out_.size() == room_size_ && n <= room_size_) {
    out_.resize(n);  // never larger: no allocation
  }
  room_ = nullptr;
  room_size_ = 0;
}

// ---------------------------------------------------------------------------
// TextWriter

template <bool kIndented>
void TextWriter<kIndented>::grow(std::size_t n) {
  const std::size_t at = settled_ ? out_->size() : used();
  settled_ = false;
  std::size_t capacity = 0;
  start_ = out_->reserve(at, at + n, capacity);
  cur_ = start_ + at;
  end_ = start_ + capacity;
}

template <bool kIndented>
void TextWriter<kIndented>::long_line_break(bool comma) {
  const std::size_t blanks = 2 * depth_;
  const std::size_t head = comma ? 2 : 1;
  if (used() + head + blanks > max_size_) {
    finish();
    throw TextTooLarge{depth_};
  }
  if (head + blanks <= kShortBreak) {
    room(kShortBreak);
    line_break(comma);  // now within the room and the bound
    return;
  }
  char* at = room(head + blanks);
  std::memcpy(at, kLineBreaks.data() + 2 - head, head);
  std::memset(at + head, ' ', blanks);
  cur_ = at + head + blanks;
}

template <bool kIndented>
void TextWriter<kIndented>::quoted_long(std::string_view s) {
  put('"');
  for (std::size_t at = 0; at < s.size(); at += kQuotedPiece) {
    const std::string_view piece = s.substr(at, kQuotedPiece);
    cur_ = put_escaped(room(6 * piece.size() + 16), piece, out_->non_ascii);
  }
  put('"');
}

template <bool kIndented>
void TextWriter<kIndented>::integer(std::uint64_t u) {
  before_value();
  cur_ = digits::put_unsigned(room(24), u);
  after_value();
}

template <bool kIndented>
void TextWriter<kIndented>::integer(std::int64_t i) {
  before_value();
  cur_ = digits::put_signed(room(24), i);
  after_value();
}

template <bool kIndented>
void TextWriter<kIndented>::floating(double d) {
  before_value();
  cur_ = put_double(room(kMaxDoubleText), d);
  after_value();
}

template class TextWriter<false>;
template class TextWriter<true>;

// ---------------------------------------------------------------------------
// Documents

namespace {

// Depth-first with an explicit stack: documents may be deeper than the
// call stack allows.
template <class W>
void write_document(W& w, const Value& root) {
  struct Frame {
    const Value* container;
    std::size_t next;
  };
  std::vector<Frame> stack;
  const auto emit = [&](const Value& v) {
    switch (v.kind()) {
      case Value::Kind::Null:
        w.null();
        break;
      case Value::Kind::Bool:
        w.boolean(v.as_bool());
        break;
      case Value::Kind::Unsigned:
        w.integer(v.as_unsigned());
        break;
      case Value::Kind::Negative:
        w.integer(v.as_negative());
        break;
      case Value::Kind::Double:
        w.floating(v.as_double());
        break;
      case Value::Kind::String:
        w.text(v.as_string());
        break;
      case Value::Kind::Array:
        w.begin_array(v.as_array().size());
        stack.push_back({&v, 0});
        break;
      case Value::Kind::Object:
        w.begin_object(v.as_object().size());
        stack.push_back({&v, 0});
        break;
    }
  };
  emit(root);
  while (!stack.empty()) {
    const std::size_t top = stack.size() - 1;
    const Value& container = *stack[top].container;
    const std::size_t i = stack[top].next++;
    if (container.is_array()) {
      const Array& a = container.as_array();
      if (i < a.size()) {
        emit(a[i]);
      } else {
        w.end_array();
        stack.pop_back();
      }
    } else {
      const Object& o = container.as_object();
      if (i < o.size()) {
        w.key(o[i].name);
        emit(o[i].value);
      } else {
        w.end_object();
        stack.pop_back();
      }
    }
  }
}

}  // namespace

void write_json(JsonWriter& w, const Value& value) {
  write_document(w, value);
}
void write_json(CompactWriter& w, const Value& value) {
  write_document(w, value);
}
void write_json(IndentedWriter& w, const Value& value) {
  write_document(w, value);
}

std::string to_compact_text(const Value& value) {
  std::string out;
  CompactWriter w(out);
  write_json(w, value);
  return out;
}

std::string to_indented_text(const Value& value) {
  std::string out;
  IndentedWriter w(out);
  write_json(w, value);
  return out;
}

}  // namespace vorla_client::json
