#include "vorla_base/unicode_lower.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>

#include "vorla_base/ascii.hpp"
#include "vorla_base/utf8.hpp"

namespace vorla_base {

namespace {

struct LowerRun {
  std::uint32_t first;
  std::uint32_t last;
  std::uint32_t step;
  std::int32_t offset;
};

struct LowerSpecial {
  std::uint32_t code_point;
  const char* lower;
};

// How a character counts in the final sigma rule.
enum class SigmaClass : std::uint8_t { kNeither, kCased, kCaseIgnorable };

struct SigmaRun {
  std::uint32_t first;
  std::uint32_t last;
  SigmaClass kind;
};

#include "vorla_base/unicode_lower_table.inc"

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

void append_lower(std::string& out, char32_t code_point) {
  auto cp = static_cast<std::uint32_t>(code_point);
  for (const LowerSpecial& s : kLowerSpecials) {
    if (s.code_point == cp) {
      out += s.lower;
      return;
    }
  }
  // The last run starting at or before cp.
  const auto* run = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), cp,
                                     [](std::uint32_t c, const LowerRun& r) { return c < r.first; });
  if (run != std::begin(kLowerRuns)) {
    --run;
    if (cp <= run->last && (cp - run->first) % run->step == 0) {
      cp = static_cast<std::uint32_t>(static_cast<std::int64_t>(cp) + run->offset);
    }
  }
  vorla_base::utf8::append(out, cp);
}

SigmaClass sigma_class(char32_t code_point) {
  const auto cp = static_cast<std::uint32_t>(code_point);
  const auto* run = std::upper_bound(std::begin(kSigmaRuns), std::end(kSigmaRuns), cp,
                                     [](std::uint32_t c, const SigmaRun& r) { return c < r.first; });
  if (run == std::begin(kSigmaRuns) || cp > (--run)->last) return SigmaClass::kNeither;
  return run->kind;
}

// The next unit of `text` (not empty): a code point with its length, or an
// ill-formed byte (nothing, length 1).
struct Unit {
  std::optional<char32_t> code_point;
  std::size_t length;
};

Unit next_unit(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1};
  if (const auto d = vorla_base::utf8::decode(text)) return {d->code_point, d->length};
  return {std::nullopt, 1};
}

SigmaClass sigma_class(const Unit& unit) {
  return unit.code_point ? sigma_class(*unit.code_point) : SigmaClass::kNeither;
}

// Whether a cased letter follows, case-ignorable characters skipped.
bool cased_follows(std::string_view rest) {
  while (!rest.empty()) {
    const Unit unit = next_unit(rest);
    const SigmaClass kind = sigma_class(unit);
    if (kind != SigmaClass::kCaseIgnorable) return kind == SigmaClass::kCased;
    rest.remove_prefix(unit.length);
  }
  return false;
}

}  // namespace

std::string to_lower_unicode(std::string_view text) {
  // Plain ASCII, the usual case (method and keyword names), has no sigma and
  // needs no table.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return ascii::lowered(text);
  }
  std::string out;
  out.reserve(text.size());
  // Whether the last character that is not case-ignorable was cased.
  bool after_cased = false;
  while (!text.empty()) {
    const Unit unit = next_unit(text);
    if (!unit.code_point) {
      out += text[0];
      text.remove_prefix(1);
      after_cased = false;
      continue;
    }
    text.remove_prefix(unit.length);
    const char32_t cp = *unit.code_point;
    if (cp == kCapitalSigma) {
      vorla_base::utf8::append(out, after_cased && !cased_follows(text) ? kFinalSigma : kSmallSigma);
    } else if (cp < 0x80) {
      out += ascii::to_lower(static_cast<char>(cp));
    } else {
      append_lower(out, cp);
    }
    const SigmaClass kind = sigma_class(cp);
    if (kind != SigmaClass::kCaseIgnorable) after_cased = kind == SigmaClass::kCased;
  }
  return out;
}

std::string_view unicode_lower_version() noexcept { return kUnicodeVersion; }

}  // namespace vorla_base
