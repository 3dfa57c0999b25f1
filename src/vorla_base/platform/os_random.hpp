// What the name generator needs from the operating system: seed bytes and a
// way to notice that it now runs in a forked child.
#pragma once

#include <cstdint>
#include <span>

namespace vorla_base::platform {

// Fills `out` from the system's random source; false when it cannot.
bool fill_from_os_random(std::span<std::uint8_t> out) noexcept;

// The id of the running process. A forked child sees a different value than
// its parent, so state seeded before a fork can be told apart.
std::uint64_t current_process_id() noexcept;

}  // namespace vorla_base::platform
