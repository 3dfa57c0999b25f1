// The process-wide registry of generic node kinds: type name -> reader. It
// is filled when first used (register_generic_node_kinds) and read by the
// spec reader for every "type" that is not a built-in kind.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vorla_base/result.hpp"
#include "vorla_client/graph/generic_node.hpp"
#include "vorla_client/json/document.hpp"

namespace vorla_client {

using vorla_base::Error;
using vorla_base::Result;

// Builds a generic spec from the members of its spec object: "type"
// removed, names unique and in ascending byte order. The views last for the
// call only.
using GenericNodeReader =
    std::function<Result<std::unique_ptr<GenericNodeSpec>>(std::span<const json::MemberRef>)>;

class GenericNodeRegistry {
 public:
  // A name already present gets the new reader.
  void insert(std::string_view type_name, GenericNodeReader reader);
  // The reader of `type_name` (exact bytes), a copy to call after the lock
  // is released; none when unknown; an error when the lock is poisoned.
  Result<std::optional<GenericNodeReader>> lookup(std::string_view type_name) const;
  // The registered names, sorted so that messages do not vary between runs.
  Result<std::vector<std::string>> names() const;

 private:
  Error poisoned_error() const;

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, GenericNodeReader> readers_;
  // Set when an insertion failed half-way with the write lock held.
  bool poisoned_ = false;
};

// The process's registry, created and filled on first use.
GenericNodeRegistry& generic_node_registry();

// Registers the library's own generic kinds; called once, on first use of
// the process's registry (an explicit call survives static linking, where a
// self-registering static object in an unreferenced file would be dropped).
// Defined above graph/ and the kinds it registers (generic_kinds.cpp).
void register_generic_node_kinds(GenericNodeRegistry& registry);

}  // namespace vorla_client
