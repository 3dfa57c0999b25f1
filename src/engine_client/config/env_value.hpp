// The value syntax of `VORLA_API_` environment variables.
//
// A value that reads as a whole (blanks around it aside) as one of these
// takes its type; any other value is plain text, kept exactly as given:
//
//   true, false                  boolean
//   30, -7, +2                   integer (no leading zeros; one beyond
//                                64 bits reads as a floating-point number)
//   2.5, 1e3, -0.5E-2            floating-point number (finite)
//   "a \"b\" \u{e9}"             quoted text; escapes \\ \" \n \r \t \0 \u{hex}
//   [a, "b", 3, [c]]             array; bare words inside are text, bare
//                                numbers and booleans keep their type
//   {key = value, "k 2" = [x]}   table; keys bare or quoted, each once
//
// Bare words inside arrays and tables may hold inner blanks but none of
// `[ ] { } " ,` (nor `=` in a key). A trailing comma is allowed, an empty
// item is not. Nesting deeper than kMaxEnvValueDepth leaves plain text.
#pragma once

#include <cstddef>
#include <string_view>

#include "vorla_client/json/value.hpp"

namespace engine_client {

inline constexpr std::size_t kMaxEnvValueDepth = 128;

vorla_client::json::Value read_env_value(std::string_view text);

}  // namespace engine_client
