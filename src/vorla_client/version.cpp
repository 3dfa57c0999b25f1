/*
 * Defines the accessor that hands out the header's version text.
 */
#include "vorla_client/version.hpp"

namespace vorla_client {

std::string_view version() noexcept { return kVersion; }

}  // namespace vorla_client
