// A small deterministic generator for tables of generated test inputs.
#pragma once

#include <cstdint>

namespace vorla_client::json {

struct XorShift {
  std::uint64_t state;
  std::uint64_t operator()() noexcept {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

}  // namespace vorla_client::json
