// The user's profile folder (home directory).
#pragma once

#include <filesystem>
#include <optional>

namespace vorla_base::platform {

// Windows: the known folder FOLDERID_Profile. Elsewhere: $HOME when set and
// not empty, else the home directory of the user database entry. Nothing
// when neither gives one.
std::optional<std::filesystem::path> profile_folder();

}  // namespace vorla_base::platform
