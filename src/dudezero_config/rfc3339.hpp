// RFC 3339 date-times with an offset, as instants in UTC.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dudezero_config {

// Whole seconds of the system clock and the nanoseconds within the second;
// years 0000 to 9999 (seconds rather than one nanosecond count so that the
// whole range fits).
struct UtcInstant {
  std::chrono::sys_seconds seconds;
  std::uint32_t nanoseconds = 0;  // < 1'000'000'000
  friend auto operator<=>(const UtcInstant&, const UtcInstant&) = default;
};

// The present time of the system clock.
UtcInstant utc_now();

// `YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)`: "T" and "Z" in either
// case, a blank also separating date and time, fraction digits beyond nine
// cut off, second 60 (a leap second) read as the next second. Nothing for
// any other text or an impossible date or time.
std::optional<UtcInstant> parse_rfc3339(std::string_view text);

// `2030-01-31T08:15:00.123+00:00`: the fraction only when not zero, with 3,
// 6 or 9 digits (the fewest that show it exactly), the offset always +00:00.
std::string format_rfc3339(const UtcInstant& instant);

// The first and last instants that have a four-digit year.
UtcInstant earliest_rfc3339_instant();
UtcInstant latest_rfc3339_instant();

}  // namespace dudezero_config
