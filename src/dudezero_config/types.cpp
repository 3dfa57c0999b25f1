/*
 * Looks up the selected context by exact name: current() strips the name from current_entry()'s
 * result, and both return pointers into `contexts`, owned by the config.
 */
#include "dudezero_config/types.hpp"

namespace dudezero_config {

const std::pair<const std::string, ContextConfig>* DudezEroConfig::current_entry() const {
  if (!current_context) return nullptr;
  const auto found = contexts.find(*current_context);
  return found == contexts.end() ? nullptr : &*found;
}

const ContextConfig* DudezEroConfig::current() const {
  const auto* entry = current_entry();
  return entry ? &entry->second : nullptr;
}

}  // namespace dudezero_config
