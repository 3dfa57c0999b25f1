// What a node computes: one of the ten built-in kinds or a generic kind.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "vorla_client/graph/derived_node.hpp"
#include "vorla_client/graph/fork.hpp"
#include "vorla_client/graph/generic_node.hpp"
#include "vorla_client/graph/group_by.hpp"
#include "vorla_client/graph/join.hpp"
#include "vorla_client/graph/source_nodes.hpp"
#include "vorla_client/graph/table.hpp"
#include "vorla_client/graph/union.hpp"
#include "vorla_client/graph/unpivot.hpp"

namespace vorla_client {

// An owned generic spec with value semantics: copies go through clone_spec.
class GenericSpec {
 public:
  explicit GenericSpec(std::unique_ptr<GenericNodeSpec> spec) : spec_(std::move(spec)) {}
  GenericSpec(const GenericSpec& other) : spec_(other.spec_->clone_spec()) {}
  GenericSpec(GenericSpec&&) noexcept = default;
  GenericSpec& operator=(const GenericSpec& other) {
    if (this != &other) spec_ = other.spec_->clone_spec();
    return *this;
  }
  GenericSpec& operator=(GenericSpec&&) noexcept = default;

  GenericNodeSpec& operator*() const { return *spec_; }
  GenericNodeSpec* operator->() const { return spec_.get(); }
  GenericNodeSpec& get() const { return *spec_; }

  // Same kind and same written members (the trait has no equality of its own).
  friend bool operator==(const GenericSpec& a, const GenericSpec& b);

 private:
  std::unique_ptr<GenericNodeSpec> spec_;  // never null
};

// Alternatives in declaration order; the index is the kind's place in
// kBuiltinTypeNames.
using NodeSpec = std::variant<SqlValueNode, GraphQlArrayParam, HttpValueNode, DerivedNode, Join,
                              Fork, GroupBy, Union, Table, Unpivot, GenericSpec>;

inline constexpr std::size_t kBuiltinKindCount = 10;
// "type" texts of the built-in kinds.
inline constexpr std::array<std::string_view, kBuiltinKindCount> kBuiltinTypeNames = {
    "SqlValueNode", "GraphQlArrayParam", "HttpValueNode", "DerivedNode", "Join",
    "Fork",         "GroupBy",           "Union",         "Table",       "Unpivot"};

// The "type" text of any spec.
std::string_view type_name(const NodeSpec& spec);

// The source-column view of `spec` when it is one of the three source kinds.
std::optional<SourceColumnNodeSpec> as_source_column(NodeSpec& spec);

}  // namespace vorla_client
