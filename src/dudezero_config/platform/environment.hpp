// The process environment as UTF-8 name/value pairs.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace dudezero_config::platform {

// Every variable, in the order the system keeps them. A name is everything
// before the first "=" that is not the first character (Windows keeps
// hidden variables whose names start with "="); texts that are not valid
// in the system's encoding have the offending parts replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> environment_variables();

}  // namespace dudezero_config::platform
