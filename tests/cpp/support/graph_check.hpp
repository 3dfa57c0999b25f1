// Test support for builder tests: a checker of finished node lists and the
// canonical form of generated names for comparisons with golden files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "vorla_base/random_names.hpp"
#include "vorla_client/dsl/node_refs.hpp"
#include "vorla_client/graph/node.hpp"

namespace vorla_client::dsl::testing {

// The node names a spec names directly (not through column references).
inline std::vector<NodeName> named_inputs(const NodeSpec& spec) {
  if (const auto* join = std::get_if<Join>(&spec)) return {join->left, join->right};
  if (const auto* u = std::get_if<Union>(&spec)) return u->inputs;
  if (const auto* d = std::get_if<DerivedNode>(&spec)) return d->depend_on;
  return {};
}

// Problems of a finished node list, empty when sound: names are unique;
// every node a node names (directly or through a column reference) is in
// the list and the graph has no cycle; every referenced column is an
// output of the node it names. (A fork node stands
// after the branches that read it, so list order is not required.)
inline std::vector<std::string> graph_problems(const std::vector<Node>& nodes) {
  std::vector<std::string> problems;
  std::unordered_map<NodeName, const Node*> by_name;
  for (const Node& node : nodes)
    if (!by_name.emplace(node.name, &node).second)
      problems.push_back("duplicate node name " + node.name.to_string());

  // A table may name itself: such a reference reads one of its own input
  // columns (what the left/right placeholders of a join become).
  auto self_ref = [](const Node& node, const ValueNodeRef& ref) {
    return ref.node == node.name && std::holds_alternative<Table>(node.spec);
  };
  auto deps_of = [&](const Node& node) {
    std::vector<NodeName> deps = named_inputs(node.spec);
    for_each_ref(node.spec, [&](const ValueNodeRef& ref) {
      if (!ref.node.empty() && !self_ref(node, ref)) deps.push_back(ref.node);
    });
    return deps;
  };
  for (const Node& node : nodes)
    for (const NodeName& dep : deps_of(node)) {
      if (dep == node.name)
        problems.push_back(node.name.to_string() + " refers to itself");
      else if (!by_name.contains(dep))
        problems.push_back(node.name.to_string() + " refers to missing node " + dep.to_string());
    }
  if (!problems.empty()) return problems;

  // Outputs in dependency order; none when a kind's outputs are not known
  // here (generic kinds, a derived node without a column name).
  std::unordered_map<NodeName, std::optional<std::vector<ColumnName>>> outs;
  std::set<NodeName> on_path;
  std::function<const std::optional<std::vector<ColumnName>>*(const Node&)> outputs_of =
      [&](const Node& node) -> const std::optional<std::vector<ColumnName>>* {
    if (auto it = outs.find(node.name); it != outs.end()) return &it->second;
    if (!on_path.insert(node.name).second) {
      problems.push_back("cycle through " + node.name.to_string());
      return nullptr;
    }
    std::optional<std::vector<ColumnName>> result;
    auto names = [](const std::vector<ValueNodeRef>& refs) {
      std::vector<ColumnName> cols;
      for (const ValueNodeRef& r : refs) cols.push_back(r.column);
      return cols;
    };
    for (const NodeName& dep : deps_of(node))
      if (!outputs_of(*by_name.at(dep))) return nullptr;
    std::visit(
        [&](const auto& spec) {
          using S = std::remove_cvref_t<decltype(spec)>;
          if constexpr (std::is_same_v<S, Table>) {
            result = names(outputs(spec, node.name));
          } else if constexpr (std::is_same_v<S, SqlValueNode> ||
                               std::is_same_v<S, GraphQlArrayParam>) {
            result = std::vector{spec.column_name.value_or(ColumnName(node.name))};
          } else if constexpr (std::is_same_v<S, HttpValueNode>) {
            result = std::vector{spec.column_name};
          } else if constexpr (std::is_same_v<S, DerivedNode>) {
            if (spec.column_name) result = std::vector{*spec.column_name};
          } else if constexpr (std::is_same_v<S, Fork>) {
            result = names(spec.value_nodes);
          } else if constexpr (std::is_same_v<S, GroupBy>) {
            std::vector<ColumnName> cols = names(spec.attributes);
            for (const Aggregation& a : spec.value_nodes)
              cols.push_back(aggregated_value(a).column);
            result = cols;
          } else if constexpr (std::is_same_v<S, Join>) {
            const auto& left = outs.at(spec.left);
            const auto& right = outs.at(spec.right);
            if (!left || !right) return;
            std::vector<ColumnName> cols = *left;
            if (spec.join_mode != JoinMode::Semi && spec.join_mode != JoinMode::Anti) {
              const std::set<ColumnName> left_set(left->begin(), left->end());
              for (const ColumnName& c : *right)
                cols.push_back(left_set.contains(c)
                                   ? ColumnName(c.to_string() + spec.suffix.value_or("_right"))
                                   : c);
            }
            result = cols;
          } else if constexpr (std::is_same_v<S, Unpivot>) {
            std::vector<ColumnName> cols = names(spec.retained_columns);
            std::set<ColumnName> targets;
            for (const ColumnMapping& m : spec.column_mappings) targets.insert(m.target_column);
            cols.insert(cols.end(), targets.begin(), targets.end());
            for (const auto* set :
                 {&spec.write_unpivoted_column_name, &spec.write_unpivoted_column_type,
                  &spec.attribute_index_name, &spec.index_name})
              if (*set) cols.push_back(**set);
            result = cols;
          } else if constexpr (std::is_same_v<S, Union>) {
            std::vector<ColumnName> cols;
            std::set<ColumnName> seen;
            for (const NodeName& input : spec.inputs) {
              const auto& in = outs.at(input);
              if (!in) return;
              for (const ColumnName& c : *in)
                if (seen.insert(c).second) cols.push_back(c);
            }
            result = cols;
          }
        },
        node.spec);
    on_path.erase(node.name);
    return &(outs[node.name] = std::move(result));
  };

  for (const Node& node : nodes) {
    if (!outputs_of(node)) return problems;
    for_each_ref(node.spec, [&](const ValueNodeRef& ref) {
      if (ref.node.empty()) return;
      if (self_ref(node, ref)) {
        const auto& inputs = std::get<Table>(node.spec).value_nodes;
        if (std::none_of(inputs.begin(), inputs.end(),
                         [&](const ValueNodeRef& in) { return in.column == ref.column; }))
          problems.push_back(node.name.to_string() + " reads missing input column " +
                             ref.column.to_string() + " of itself");
        return;
      }
      const auto& cols = outs.at(ref.node);
      if (!cols) return;
      if (std::find(cols->begin(), cols->end(), ref.column) == cols->end())
        problems.push_back(node.name.to_string() + " reads missing column " +
                           ref.column.to_string() + " of " + ref.node.to_string());
    });
  }
  return problems;
}

// Finishes `builder` and checks the result with graph_problems.
template <class B>
std::vector<Node> build_checked(B builder) {
  std::vector<Node> nodes = std::move(builder).build();
  const std::vector<std::string> problems = graph_problems(nodes);
  std::string all;
  for (const std::string& p : problems) all += p + "\n";
  EXPECT_TRUE(problems.empty()) << all;
  return nodes;
}

// Each distinct random tail ("@" and 7 alphabet characters) replaced by
// "@#1", "@#2", … in order of first appearance.
inline std::string canonical_names(std::string_view text) {
  std::map<std::string, int, std::less<>> numbers;
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '@' && i + 8 <= text.size()) {
      const std::string_view tail = text.substr(i + 1, vorla_base::kRandomNameLength);
      bool random = true;
      for (char c : tail) random = random && std::isalnum(static_cast<unsigned char>(c));
      if (random) {
        auto [it, inserted] = numbers.try_emplace(std::string(tail), int(numbers.size()) + 1);
        out += "@#" + std::to_string(it->second);
        i += vorla_base::kRandomNameLength;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace vorla_client::dsl::testing
