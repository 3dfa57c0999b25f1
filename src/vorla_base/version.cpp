/*
 * Gives callers the version text as a non-owning view of kVersion.
 */
#include "vorla_base/version.hpp"

namespace vorla_base {

std::string_view version() noexcept { return kVersion; }

}  // namespace vorla_base
