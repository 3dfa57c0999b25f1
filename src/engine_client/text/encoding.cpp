/*
 * Turns bytes in a named charset into UTF-8. decode is the entry: a byte order mark overrides the
 * caller's encoding, well-formed UTF-8 goes back in its own buffer, and other input runs through
 * the decoder for its encoding, which appends to a Sink. The table-driven decoders work out a
 * pointer from the bytes and look it up in the included tables, where 0 means unmapped and ends as
 * U+FFFD. charset_parameter and encoding_for_label serve the step before: one takes the label out
 * of a MIME type, the other finds its encoding by binary search.
 */
#include "engine_client/text/encoding.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "vorla_base/ascii.hpp"
#include "vorla_base/utf8.hpp"

namespace engine_client::text {

namespace ascii = vorla_base::ascii;

namespace {

struct LabelEntry {
  std::string_view label;
  Encoding encoding;
};

struct Gb18030Range {
  std::uint32_t pointer;
  char32_t code_point;
};

#include "engine_client/text/encoding_tables.inc"

// Expanded from the same list as the Encoding enum, so an enumerator's value is its index here;
// encoding_name depends on that.
constexpr std::string_view kNames[] = {
#define VORLA_ENCODING(id, name) name,
#include "engine_client/text/encoding_list.inc"
#undef VORLA_ENCODING
};

constexpr char32_t kReplacement = 0xFFFD;

// The decoders' output: UTF-8, grown in place.
class Sink {
 public:
  // The size is a hint for the first allocation; the text may grow past it.
  explicit Sink(std::size_t expected) { out_.reserve(expected); }
  void byte(unsigned char b) { out_.push_back(static_cast<char>(b)); }
  void code_point(char32_t cp) {
    // Four bytes hold the longest UTF-8 form of a code point; `put` returns the end of what it
    // wrote, which gives the length.
    char buffer[4];
    out_.append(buffer, static_cast<std::size_t>(vorla_base::utf8::put(buffer, cp) - buffer));
  }
  void error() { code_point(kReplacement); }
  void append(std::string_view bytes) { out_.append(bytes); }
  // Moves the text out, so the Sink is spent after this call.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

bool is_ascii_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Length of the well-formed UTF-8 sequence at `p` (the first byte is not
// ASCII), or of the part of it that is valid before it breaks off, as a
// negative number (0 when the first byte cannot start one).
std::ptrdiff_t utf8_sequence(const unsigned char* p, std::size_t available) noexcept {
  const unsigned b = p[0];
  std::size_t need = 0;
  // These bounds apply to the second byte alone. E0 and F0 raise the lower one to shut out
  // overlong forms, ED lowers the upper one to shut out surrogates, and F4 lowers it to stop at
  // U+10FFFF.
  unsigned lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // The count covers the bytes that were still good: E2 82 41 gives -2, so E2 82 makes one error
    // and 41 is read afresh. Input that ends too early takes the same path.
    if (k >= available || p[k] < lo || p[k] > hi) return -static_cast<std::ptrdiff_t>(k);
    lo = 0x80;
    hi = 0xBF;
  }
  return static_cast<std::ptrdiff_t>(need + 1);
}

// How many bytes at the start of `in` are well-formed UTF-8.
std::size_t utf8_valid_prefix(std::string_view in) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    // ASCII, the common case, sixteen bytes at a time.
    while (i + 16 <= n) {
      std::uint64_t a, b;
      // memcpy reads the words at any alignment. The mask tests the top bit of all sixteen bytes
      // at once, so the machine's byte order does not matter.
      std::memcpy(&a, p + i, 8);
      std::memcpy(&b, p + i + 8, 8);
      if (((a | b) & 0x8080808080808080ULL) != 0) break;
      i += 16;
    }
    if (i >= n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const std::ptrdiff_t length = utf8_sequence(p + i, n - i);
    // A broken or cut-off sequence ends the prefix before its first byte.
    if (length <= 0) return i;
    i += static_cast<std::size_t>(length);
  }
  return n;
}

// Each maximal part that is not well-formed becomes one U+FFFD; the byte
// that broke a sequence off is read again.
void decode_utf8(std::string_view in, Sink& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t i = 0;
  while (i < in.size()) {
    // The valid stretch is copied in one piece. Whatever stops it short of the end is ill-formed,
    // so the utf8_sequence call below gives 0 or less.
    const std::size_t valid = utf8_valid_prefix(in.substr(i));
    out.append(in.substr(i, valid));
    i += valid;
    if (i >= in.size()) break;
    const std::ptrdiff_t length = utf8_sequence(p + i, in.size() - i);
    out.error();
    // A byte that can start nothing is skipped alone, which keeps the loop moving; otherwise the
    // good part of the broken sequence is skipped.
    i += length == 0 ? 1 : static_cast<std::size_t>(-length);
  }
}

// Bytes below 0x80 stand for themselves; `high` covers 0x80 to 0xFF, with 0 for a byte that has no
// character.
void decode_single_byte(std::string_view in, const std::uint16_t (&high)[128], Sink& out) {
  for (const char c : in) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.byte(b);
    } else if (const char32_t cp = high[b - 0x80]; cp != 0) {
      out.code_point(cp);
    } else {
      out.error();
    }
  }
}

// `first` is the pointer of the table's entry 0, for tables that leave out an empty start. A
// pointer before or past the table gives 0, the same as an unmapped entry, so callers need no
// bounds check.
template <std::size_t N>
char32_t index_code_point(const std::uint16_t (&index)[N], std::size_t pointer, std::size_t first = 0) {
  return pointer >= first && pointer - first < N ? index[pointer - first] : 0;
}

char32_t gb18030_ranges_code_point(std::uint32_t pointer) {
  // Two stretches have no characters: between 39419 and 189000, and past 1237575. From 189000 to
  // 1237575 there are 1048576 pointers, exactly the number of code points above U+FFFF.
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  if (pointer == 7457) return 0xE7C7;
  // Finds the first range that starts past the pointer; the one before it holds the pointer, and
  // the code point follows by plain offset. The table must be sorted by pointer and start no
  // higher than the lowest pointer asked for, or `after - 1` would not exist.
  const auto* after = std::upper_bound(std::begin(kGb18030Ranges), std::end(kGb18030Ranges), pointer,
                                       [](std::uint32_t p, const Gb18030Range& r) { return p < r.pointer; });
  const Gb18030Range& range = *(after - 1);
  return range.code_point + (pointer - range.pointer);
}

bool in_range(unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; }

// A byte that ended a two-byte sequence badly is read again when it is
// ASCII; `i` is just past it.
void reject_trail(unsigned trail, std::size_t& i, Sink& out) {
  // Reading the ASCII byte again keeps a stray lead from swallowing a delimiter such as a quote. A
  // byte of 0x80 or more goes with the lead under one U+FFFD.
  if (trail < 0x80) --i;
  out.error();
}

// Serves GBK as well as gb18030. Bytes 0x81 to 0xFE lead a sequence; 0x80 alone is the euro sign.
void decode_gb18030(std::string_view in, Sink& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned first = p[i++];
    if (first < 0x80) {
      out.byte(static_cast<unsigned char>(first));
      continue;
    }
    if (first == 0x80) {
      out.code_point(0x20AC);
      continue;
    }
    if (first == 0xFF) {
      out.error();
      continue;
    }
    if (i >= n) {
      out.error();
      break;
    }
    const unsigned second = p[i++];
    // Two-byte trails start at 0x40, so a digit here can mean nothing but the four-byte form.
    if (in_range(second, 0x30, 0x39)) {
      // Four bytes: first, a digit, a lead byte, a digit.
      const std::size_t second_at = i - 1;
      if (i >= n) {
        out.error();
        break;
      }
      const unsigned third = p[i++];
      if (!in_range(third, 0x81, 0xFE)) {
        out.error();
        // Drops the first byte alone and reads on from the digit: 81 30 41 gives U+FFFD, then
        // "0A".
        i = second_at;
        continue;
      }
      if (i >= n) {
        out.error();
        break;
      }
      const unsigned fourth = p[i++];
      if (!in_range(fourth, 0x30, 0x39)) {
        out.error();
        i = second_at;
        continue;
      }
      // The bytes are digits of a mixed-radix number, with 10, 126 and 10 values for the last
      // three. 90 30 81 30 gives 15 * 12600 = 189000, the first pointer after the unassigned gap.
      const std::uint32_t pointer = (first - 0x81) * (10 * 126 * 10) + (second - 0x30) * (10 * 126) +
                                    (third - 0x81) * 10 + fourth - 0x30;
      const char32_t cp = gb18030_ranges_code_point(pointer);
      cp != 0 ? out.code_point(cp) : out.error();
      continue;
    }
    char32_t cp = 0;
    if (in_range(second, 0x40, 0x7E) || in_range(second, 0x80, 0xFE)) {
      // 0x7F is not a trail byte, so trails above it move down by one to leave no hole: 7E gives
      // 62 and 80 gives 63. That makes 190 trails for each lead.
      const unsigned offset = second < 0x7F ? 0x40 : 0x41;
      cp = index_code_point(kGb18030, (first - 0x81) * 190 + (second - offset));
    }
    // An unfit trail leaves `cp` at 0, so it is rejected here together with pairs the table does
    // not map.
    cp != 0 ? out.code_point(cp) : reject_trail(second, i, out);
  }
}

// How a byte read on its own is taken by a two-byte encoding.
enum class Alone : std::uint8_t { Written, Lead, Error };

// The frame the two-byte encodings share: `alone` writes a byte that stands
// for itself or says it leads a pair; `pair` writes what a lead and a trail
// byte stand for, or gives false.
template <class AloneFn, class PairFn>
void decode_two_byte(std::string_view in, Sink& out, AloneFn alone, PairFn pair) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned lead = p[i++];
    // `continue` inside the switch goes on with the next byte of the input, while `break` leaves
    // just the switch and goes on to read the trail.
    switch (alone(lead, out)) {
      case Alone::Written:
        continue;
      case Alone::Error:
        out.error();
        continue;
      case Alone::Lead:
        break;
    }
    if (i >= n) {
      out.error();
      break;
    }
    const unsigned trail = p[i++];
    // `pair` must write nothing when it gives false, or the same bytes would yield both text and
    // U+FFFD.
    if (!pair(lead, trail, out)) reject_trail(trail, i, out);
  }
}

// ASCII alone, 0x81 to 0xFE leading a pair (Big5, EUC-KR).
Alone ascii_or_lead(unsigned b, Sink& out) {
  if (b < 0x80) {
    out.byte(static_cast<unsigned char>(b));
    return Alone::Written;
  }
  return in_range(b, 0x81, 0xFE) ? Alone::Lead : Alone::Error;
}

// The result doubles as the answer of a `pair` function, so an unmapped pair ends in reject_trail.
bool write_if_mapped(char32_t cp, Sink& out) {
  if (cp != 0) out.code_point(cp);
  return cp != 0;
}

void decode_big5(std::string_view in, Sink& out) {
  decode_two_byte(in, out, ascii_or_lead, [](unsigned lead, unsigned trail, Sink& out) {
    if (!in_range(trail, 0x40, 0x7E) && !in_range(trail, 0xA1, 0xFE)) return false;
    // The two trail ranges join into 157 values without a hole: 7E gives 62 and A1 gives 63.
    const unsigned offset = trail < 0x7F ? 0x40 : 0x62;
    const std::size_t pointer = (lead - 0x81) * 157 + (trail - offset);
    // The four pointers that stand for a letter and a combining mark.
    if (pointer == 1133 || pointer == 1135 || pointer == 1164 || pointer == 1166) {
      // A table entry holds one code point, so these pairs are written by hand. 88 62 gives 7 *
      // 157 + 34 = 1133: U+00CA, then U+0304.
      out.code_point(pointer < 1164 ? 0x00CA : 0x00EA);
      out.code_point(pointer == 1133 || pointer == 1164 ? 0x0304 : 0x030C);
      return true;
    }
    char32_t cp = index_code_point(kBig5, pointer, kBig5First);
    if (cp != 0) {
      const std::size_t at = pointer - kBig5First;
      // Entries have 16 bits, so a separate bit for each, packed 32 to a word, marks the
      // characters of plane 2. Entry 40 is bit 8 of word 1. The test for 0 comes first, or an
      // unmapped entry would turn into U+20000.
      if ((kBig5Astral[at / 32] >> (at % 32)) & 1U) cp += 0x20000;
    }
    return write_if_mapped(cp, out);
  });
}

void decode_euc_jp(std::string_view in, Sink& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned lead = p[i++];
    if (lead < 0x80) {
      out.byte(static_cast<unsigned char>(lead));
      continue;
    }
    // 0x8E leads a half-width katakana and 0x8F a three-byte sequence; 0xA1 to 0xFE lead plain
    // pairs.
    if (lead != 0x8E && lead != 0x8F && !in_range(lead, 0xA1, 0xFE)) {
      out.error();
      continue;
    }
    if (i >= n) {
      out.error();
      break;
    }
    unsigned trail = p[i++];
    if (lead == 0x8E && in_range(trail, 0xA1, 0xDF)) {
      // 8E B1 gives 0xFF61 + 0x10, which is U+FF71.
      out.code_point(0xFF61 - 0xA1 + trail);
      continue;
    }
    bool jis0212 = false;
    if (lead == 0x8F && in_range(trail, 0xA1, 0xFE)) {
      jis0212 = true;
      // The second byte takes the place of the lead and the third that of the trail, so the
      // arithmetic below serves both tables.
      lead = trail;
      if (i >= n) {
        out.error();
        break;
      }
      trail = p[i++];
    }
    char32_t cp = 0;
    if (in_range(lead, 0xA1, 0xFE) && in_range(trail, 0xA1, 0xFE)) {
      // Rows of 94 cells: A4 A2 gives 3 * 94 + 1 = 283.
      const std::size_t pointer = (lead - 0xA1) * 94 + trail - 0xA1;
      cp = jis0212 ? index_code_point(kJis0212, pointer, kJis0212First) : index_code_point(kJis0208, pointer);
    }
    cp != 0 ? out.code_point(cp) : reject_trail(trail, i, out);
  }
}

void decode_iso_2022_jp(std::string_view in, Sink& out) {
  enum class State : std::uint8_t { Ascii, Roman, Katakana, LeadByte, TrailByte, EscapeStart, Escape };
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  State state = State::Ascii;
  // The character set last switched to. A broken escape returns to it, since `state` itself moves
  // through the escape steps.
  State output_state = State::Ascii;
  unsigned lead = 0;
  bool output = false;  // an escape sequence has just switched the state
  std::size_t i = 0;
  for (;;) {
    // The end of the input runs through the states as one more step, so a pair or escape that was
    // cut off still yields its U+FFFD before one of the first four states returns.
    const bool end = i >= n;
    const unsigned b = end ? 0 : p[i++];
    switch (state) {
      case State::Ascii:
      case State::Roman:
      case State::Katakana:
      case State::LeadByte:
        if (end) return;
        if (b == 0x1B) {
          state = State::EscapeStart;
          continue;
        }
        output = false;
        if (state == State::Katakana) {
          in_range(b, 0x21, 0x5F) ? out.code_point(0xFF61 - 0x21 + b) : out.error();
        } else if (state == State::LeadByte) {
          if (in_range(b, 0x21, 0x7E)) {
            lead = b;
            state = State::TrailByte;
          } else {
            out.error();
          }
        } else if (b > 0x7F || b == 0x0E || b == 0x0F) {
          // This is a seven-bit encoding: bytes above 0x7F have no meaning in it, and the shift
          // controls 0x0E and 0x0F are refused too.
          out.error();
        } else if (state == State::Roman && b == 0x5C) {
          // Roman differs from ASCII in two places: the yen sign for the backslash and the
          // overline for the tilde.
          out.code_point(0x00A5);
        } else if (state == State::Roman && b == 0x7E) {
          out.code_point(0x203E);
        } else {
          out.byte(static_cast<unsigned char>(b));
        }
        continue;
      case State::TrailByte:
        if (!end && b == 0x1B) {
          state = State::EscapeStart;
          // The lead has lost its trail, which is an error, but the escape itself is still
          // followed.
          out.error();
          continue;
        }
        state = State::LeadByte;
        if (!end && in_range(b, 0x21, 0x7E)) {
          // 24 22 gives 3 * 94 + 1 = 283, the cell that A4 A2 names in EUC-JP.
          const char32_t cp = index_code_point(kJis0208, (lead - 0x21) * 94 + b - 0x21);
          cp != 0 ? out.code_point(cp) : out.error();
        } else {
          out.error();
        }
        continue;
      case State::EscapeStart:
        if (!end && (b == 0x24 || b == 0x28)) {
          // `lead` holds the byte after ESC for the next step; no pair is open in this state.
          lead = b;
          state = State::Escape;
          continue;
        }
        // The byte after ESC belongs to no escape, so it is read again in the former state. At the
        // end of the input there is no byte to put back.
        if (!end) --i;
        output = false;
        state = output_state;
        out.error();
        continue;
      case State::Escape: {
        const unsigned leading = lead;
        lead = 0;
        std::optional<State> next;
        if (!end && leading == 0x28 && b == 0x42) next = State::Ascii;
        if (!end && leading == 0x28 && b == 0x4A) next = State::Roman;
        if (!end && leading == 0x28 && b == 0x49) next = State::Katakana;
        if (!end && leading == 0x24 && (b == 0x40 || b == 0x42)) next = State::LeadByte;
        if (next) {
          state = output_state = *next;
          // Two switches in a row with nothing between them are an error.
          if (output) out.error();
          output = true;
          continue;
        }
        // Puts back what followed ESC: two bytes, or the single one there was when the input
        // ended. ESC ( X in the ASCII state gives U+FFFD, then "(X".
        i -= end ? 1 : 2;
        output = false;
        state = output_state;
        out.error();
        continue;
      }
    }
  }
}

void decode_shift_jis(std::string_view in, Sink& out) {
  const auto alone = [](unsigned b, Sink& out) {
    if (b <= 0x80) {
      // 0x80 is included and stands for U+0080, which takes two bytes in UTF-8; hence code_point
      // and not byte.
      out.code_point(b);
    } else if (in_range(b, 0xA1, 0xDF)) {
      out.code_point(0xFF61 - 0xA1 + b);
    } else {
      return in_range(b, 0x81, 0x9F) || in_range(b, 0xE0, 0xFC) ? Alone::Lead : Alone::Error;
    }
    return Alone::Written;
  };
  decode_two_byte(in, out, alone, [](unsigned lead, unsigned trail, Sink& out) {
    if (!in_range(trail, 0x40, 0x7E) && !in_range(trail, 0x80, 0xFC)) return false;
    const unsigned offset = trail < 0x7F ? 0x40 : 0x41;
    // Leads come in two blocks, 0x81 to 0x9F and 0xE0 to 0xFC. The second offset closes the hole
    // between them: 9F gives 30 and E0 gives 31.
    const unsigned lead_offset = lead < 0xA0 ? 0x81 : 0xC1;
    const std::size_t pointer = (lead - lead_offset) * 188 + trail - offset;
    // The range Windows gives to user-defined characters.
    if (in_range(static_cast<unsigned>(pointer), 8836, 10715)) {
      // F0 40 gives 47 * 188 = 8836 and so U+E000; the last pointer, 10715, gives U+E757.
      out.code_point(static_cast<char32_t>(0xE000 - 8836 + pointer));
      return true;
    }
    return write_if_mapped(index_code_point(kJis0208, pointer), out);
  });
}

void decode_euc_kr(std::string_view in, Sink& out) {
  decode_two_byte(in, out, ascii_or_lead, [](unsigned lead, unsigned trail, Sink& out) {
    // The range test must come first, since a trail below 0x41 would make the unsigned subtraction
    // wrap. B0 A1 gives 47 * 190 + 96 = 9026.
    return in_range(trail, 0x41, 0xFE) &&
           write_if_mapped(index_code_point(kEucKr, (lead - 0x81) * 190 + (trail - 0x41)), out);
  });
}

void decode_utf16(std::string_view in, bool big_endian, Sink& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  // Reads two bytes, so `at + 1` must lie inside the input; the loop condition sees to that.
  auto unit = [&](std::size_t at) -> char32_t {
    return big_endian ? (p[at] << 8) | p[at + 1] : (p[at + 1] << 8) | p[at];
  };
  // A leading surrogate that waits for its other half; 0 can mean none because 0 is no surrogate.
  char32_t leading = 0;
  std::size_t i = 0;
  while (i + 1 < n) {
    const char32_t cu = unit(i);
    i += 2;
    if (leading != 0) {
      const char32_t first = leading;
      leading = 0;
      if (cu >= 0xDC00 && cu <= 0xDFFF) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        out.code_point(0x10000 + ((first - 0xD800) << 10) + (cu - 0xDC00));
      } else {
        // The unit after a lone leading surrogate is read again.
        i -= 2;
        out.error();
      }
      continue;
    }
    if (cu >= 0xD800 && cu <= 0xDBFF) {
      leading = cu;
    } else if (cu >= 0xDC00 && cu <= 0xDFFF) {
      out.error();
    } else {
      out.code_point(cu);
    }
  }
  // One U+FFFD covers a leading surrogate left without its pair, an odd last byte, or both.
  if (leading != 0 || i < n) out.error();
}

void decode_x_user_defined(std::string_view in, Sink& out) {
  for (const char c : in) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes 0x80 to 0xFF land on U+F780 to U+F7FF, so the original byte can be worked out again
    // from the text.
    b < 0x80 ? out.byte(b) : out.code_point(0xF780 + b - 0x80);
  }
}

bool is_single_byte(Encoding e) {
  // The subtraction wraps for an encoding listed before the first single-byte one; the comparison
  // below rules that out. The single-byte encodings must stand together in the list, in the order
  // of kSingleByte.
  const auto at = static_cast<std::size_t>(e) - static_cast<std::size_t>(kFirstSingleByte);
  return static_cast<std::size_t>(e) >= static_cast<std::size_t>(kFirstSingleByte) && at < std::size(kSingleByte);
}

bool is_http_blank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

bool is_token(std::string_view text) {
  constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return ascii::is_alnum(c) || kMarks.find(c) != std::string_view::npos;
  });
}

bool is_quoted_string_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes of 0x80 and above pass. A control character other than tab spoils the value, and
    // charset_parameter then looks at the next parameter.
    return b == '\t' || (b >= 0x20 && b != 0x7F);
  });
}

std::string_view trim_http_blanks_end(std::string_view text) {
  while (!text.empty() && is_http_blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> charset_parameter(std::string_view mime_type) {
  while (!mime_type.empty() && is_http_blank(mime_type.front())) mime_type.remove_prefix(1);
  mime_type = trim_http_blanks_end(mime_type);
  const std::size_t slash = mime_type.find('/');
  if (slash == std::string_view::npos || !is_token(mime_type.substr(0, slash))) return std::nullopt;
  std::size_t at = slash + 1;
  // npos is the largest size_t, so std::min turns "not found" into the end of the text.
  const std::size_t subtype_end = std::min(mime_type.find(';', at), mime_type.size());
  if (!is_token(trim_http_blanks_end(mime_type.substr(at, subtype_end - at)))) return std::nullopt;
  at = subtype_end;
  // At the top of each round `at` stands on a ';' or at the end. Every `continue` below must keep
  // to that, because the first step skips one character unseen.
  while (at < mime_type.size()) {
    ++at;  // past the ';'
    while (at < mime_type.size() && is_http_blank(mime_type[at])) ++at;
    const std::size_t name_end = std::min(mime_type.find_first_of(";=", at), mime_type.size());
    // Blanks before the '=' stay part of the name, so "charset =utf-8" does not match.
    const std::string_view name = mime_type.substr(at, name_end - at);
    at = name_end;
    if (at < mime_type.size() && mime_type[at] == ';') continue;
    if (at >= mime_type.size()) break;
    ++at;  // past the '='
    std::string value;
    if (at < mime_type.size() && mime_type[at] == '"') {
      // A quoted string: a backslash takes the next character as it is;
      // whatever follows the closing quote up to the next ';' is ignored.
      ++at;
      while (at < mime_type.size()) {
        const char c = mime_type[at++];
        if (c == '"') break;
        if (c == '\\') {
          if (at >= mime_type.size()) {
            // A backslash with nothing after it stands for itself.
            value += '\\';
            break;
          }
          value += mime_type[at++];
        } else {
          value += c;
        }
      }
      at = std::min(mime_type.find(';', at), mime_type.size());
    } else {
      const std::size_t value_end = std::min(mime_type.find(';', at), mime_type.size());
      value = trim_http_blanks_end(mime_type.substr(at, value_end - at));
      at = value_end;
      // An empty value is passed over when it is not quoted; a quoted one is kept, so charset=""
      // gives an empty string.
      if (value.empty()) continue;
    }
    // The first well-formed charset parameter counts.
    const bool is_charset = ascii::equals_ignoring_case(name, "charset");
    if (is_charset && is_quoted_string_text(value)) return value;
  }
  return std::nullopt;
}

std::string_view encoding_name(Encoding encoding) noexcept { return kNames[static_cast<std::size_t>(encoding)]; }

std::optional<Encoding> encoding_for_label(std::string_view label) noexcept {
  while (!label.empty() && is_ascii_blank(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_blank(label.back())) label.remove_suffix(1);
  // A fixed buffer avoids an allocation in this noexcept function. A longer label is refused
  // without a lookup, so no label in kLabels may exceed 32 bytes.
  std::array<char, 32> lower{};
  if (label.empty() || label.size() > lower.size()) return std::nullopt;
  std::transform(label.begin(), label.end(), lower.begin(), ascii::to_lower);
  const std::string_view key(lower.data(), label.size());
  // The search needs kLabels sorted by bytes and in lower case. It gives the first label not less
  // than the key, which may be another label, hence the comparison after it.
  const auto* found = std::lower_bound(std::begin(kLabels), std::end(kLabels), key,
                                       [](const LabelEntry& e, std::string_view k) { return e.label < k; });
  if (found == std::end(kLabels) || found->label != key) return std::nullopt;
  return found->encoding;
}

std::string decode(std::string&& bytes, Encoding fallback, Utf8Check utf8) {
  Encoding encoding = fallback;
  std::size_t bom = 0;
  const std::string_view head(bytes.data(), std::min<std::size_t>(bytes.size(), 3));
  if (head == "\xEF\xBB\xBF") {
    encoding = Encoding::Utf8;
    bom = 3;
  } else if (head.starts_with("\xFE\xFF")) {
    encoding = Encoding::Utf16be;
    bom = 2;
  } else if (head.starts_with("\xFF\xFE")) {
    encoding = Encoding::Utf16le;
    bom = 2;
  }
  const std::string_view in = std::string_view(bytes).substr(bom);
  // `in` is a view into `bytes`, so it must not be read once the mark has been erased.
  if (encoding == Encoding::Utf8 && (utf8 == Utf8Check::ByCaller || utf8_valid_prefix(in) == in.size())) {
    // Well-formed, or to be checked by the caller: the bytes are the text.
    bytes.erase(0, bom);
    return std::move(bytes);
  }
  // A guess at the size, since characters beyond ASCII often take more bytes in UTF-8 than they
  // had before.
  Sink out(in.size() + in.size() / 2);
  if (is_single_byte(encoding)) {
    decode_single_byte(
        in, kSingleByte[static_cast<std::size_t>(encoding) - static_cast<std::size_t>(kFirstSingleByte)], out);
    return out.take();
  }
  switch (encoding) {
    case Encoding::Utf8:
      decode_utf8(in, out);
      break;
    case Encoding::Gbk:
    case Encoding::Gb18030:
      decode_gb18030(in, out);
      break;
    case Encoding::Big5:
      decode_big5(in, out);
      break;
    case Encoding::EucJp:
      decode_euc_jp(in, out);
      break;
    case Encoding::Iso2022Jp:
      decode_iso_2022_jp(in, out);
      break;
    case Encoding::ShiftJis:
      decode_shift_jis(in, out);
      break;
    case Encoding::EucKr:
      decode_euc_kr(in, out);
      break;
    case Encoding::Replacement:
      // The whole input, however long, becomes a single U+FFFD; empty input stays empty.
      if (!in.empty()) out.error();
      break;
    case Encoding::Utf16be:
    case Encoding::Utf16le:
      decode_utf16(in, encoding == Encoding::Utf16be, out);
      break;
    case Encoding::XUserDefined:
      decode_x_user_defined(in, out);
      break;
    // Single-byte encodings have returned above; an encoding without a case here would give empty
    // text.
    default:
      break;
  }
  return out.take();
}

}  // namespace engine_client::text
