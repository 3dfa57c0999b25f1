/*
 * Holds the library's version text and declares its accessor function.
 */
#pragma once

#include <string_view>

namespace vorla_client {

inline constexpr std::string_view kVersion = "0.6.0";

std::string_view version() noexcept;

}  // namespace vorla_client
