// The process environment as UTF-8 name/value pairs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorla_base::platform {

// Every variable, in the order the system keeps them. A name is everything
// before the first "=" that is not the first character (Windows keeps
// hidden variables whose names start with "="); texts that are not valid
// in the system's encoding have the offending parts replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> environment_variables();

// One variable's value as the system holds it now (on Windows the wide
// block, which sees what the program set after start, and names in any
// letter case); nothing when unset. Every read of the environment goes
// through here or the list above, never the C runtime's copy.
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace vorla_base::platform
