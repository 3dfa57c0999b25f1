#include "vorla_base/unicode_lower.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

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

#include "vorla_base/unicode_lower_table.inc"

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

}  // namespace

std::string to_lower_unicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) {
      out += (b0 >= 'A' && b0 <= 'Z') ? static_cast<char>(b0 + ('a' - 'A')) : text[0];
      text.remove_prefix(1);
      continue;
    }
    auto d = vorla_base::utf8::decode(text);
    if (!d) {
      out += text[0];
      text.remove_prefix(1);
      continue;
    }
    append_lower(out, d->code_point);
    text.remove_prefix(d->length);
  }
  return out;
}

}  // namespace vorla_base
