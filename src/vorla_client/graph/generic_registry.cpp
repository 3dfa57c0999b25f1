#include "vorla_client/graph/generic_registry.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

namespace vorla_client {

void GenericNodeRegistry::insert(std::string_view type_name, GenericNodeReader reader) {
  std::unique_lock lock(mutex_);
  try {
    readers_.insert_or_assign(std::string(type_name), std::move(reader));
  } catch (...) {
    poisoned_ = true;
    throw;
  }
}

Error GenericNodeRegistry::poisoned_error() const {
  return Error{
      "Failed to acquire read lock on generic node registry: poisoned lock: another task failed "
      "inside"};
}

Result<std::optional<GenericNodeReader>> GenericNodeRegistry::lookup(
    std::string_view type_name) const {
  std::shared_lock lock(mutex_);
  if (poisoned_) return poisoned_error();
  // std::string keys: find with a temporary (heterogeneous lookup on
  // unordered_map needs C++20 hash support that MSVC and g++ 12 differ on).
  auto it = readers_.find(std::string(type_name));
  if (it == readers_.end()) return std::optional<GenericNodeReader>();
  return std::optional<GenericNodeReader>(it->second);
}

Result<std::vector<std::string>> GenericNodeRegistry::names() const {
  std::shared_lock lock(mutex_);
  if (poisoned_) return poisoned_error();
  std::vector<std::string> out;
  out.reserve(readers_.size());
  for (const auto& entry : readers_) out.push_back(entry.first);
  std::sort(out.begin(), out.end());
  return out;
}

GenericNodeRegistry& generic_node_registry() {
  // Created and filled exactly once, whichever thread comes first.
  struct Filled {
    GenericNodeRegistry registry;
    Filled() { register_generic_node_kinds(registry); }
  };
  static Filled filled;
  return filled.registry;
}

}  // namespace vorla_client
