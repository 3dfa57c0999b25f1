// The identity-column expressions and the per-level window columns.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "vorla_base/random_names.hpp"
#include "vorla_client/breakdown/breakdown.hpp"
#include "vorla_client/model/builders.hpp"

namespace vorla_client::breakdown {
namespace {

// The view is copied into an owned string, so the expression doesn't depend on the caller's
// buffer.
Expression text(std::string_view s) {
  return PredicateValue::string(std::string(s));
}

// Refers to the key by column name alone and drops the reference's node, whereas node_value keeps
// the whole reference.
Expression column_of(const ValueNodeRef& key) {
  return dsl::col(key.column.text());
}

// The key's value, or "NULL" when it is null.
Expression key_text(const ValueNodeRef& key) {
  std::vector<Expression> alternatives;
  alternatives.push_back(text("NULL"));
  return dsl::coalesce(column_of(key), std::move(alternatives));
}

// ["root", key_text(K_1), …, key_text(K_count)].
std::vector<Expression> id_parts(const std::vector<ValueNodeRef>& keys, std::size_t count) {
  // count must not exceed keys.size(), as the loop indexes without a check. With keys country and
  // city, a count of 1 gives "root" and the country's text.
  std::vector<Expression> parts;
  parts.reserve(count + 1);
  parts.push_back(text("root"));
  for (std::size_t i = 0; i < count; ++i) parts.push_back(key_text(keys[i]));
  return parts;
}

Expression node_value(const ValueNodeRef& ref) {
  return PredicateValue::node(ref);
}

Expression aggregate(AggExpression::Variant agg) {
  return AggExpression{std::move(agg)};
}

Expression product(const ValueNodeRef& value, const ValueNodeRef& weight) {
  return Expression::BinaryExpression{BinaryOperator::Multiply, node_value(value),
                                      node_value(weight)};
}

}  // namespace

// Exact, case-sensitive comparison with the five reserved output names;
// build_column_level_expressions uses it to keep an aggregated column from taking one of them.
bool is_identity_column(std::string_view name) noexcept {
  return name == BRK_NODE_ID || name == BRK_PARENT_NODE_ID || name == BRK_LEVEL_VALUE ||
         name == BRK_LEVEL_NAME || name == BRK_NODE_NAME;
}

// A level is named after its last key: keys country and city give "city", and no keys give
// "totals".
Expression Breakdown::create_level_name(const std::vector<ValueNodeRef>& keys) {
  if (keys.empty()) return text("totals");
  return text(keys.back().column.text());
}

// With country FR, city Paris and separator "|", the id is root|FR|Paris. The id must be built
// from the same parts as create_parent, because a child finds its parent by equal text.
Expression Breakdown::create_node_id(const std::vector<ValueNodeRef>& keys,
                                     std::string_view separator) {
  return dsl::concat_expressions_with_sep(id_parts(keys, keys.size()), separator, true);
}

// Leaves out the last key, so the result matches create_node_id one level up: root|FR is the
// parent of root|FR|Paris.
Expression Breakdown::create_parent(const std::vector<ValueNodeRef>& keys,
                                    std::string_view separator) {
  // The root has no level above it and gets a null string as its only part. This case must come
  // first, since keys.size() - 1 would wrap around on an empty list.
  if (keys.empty()) {
    std::vector<Expression> null_text;
    null_text.push_back(PredicateValue::null_of(DataType::String));
    return dsl::concat_expressions_with_sep(std::move(null_text), separator, false);
  }
  return dsl::concat_expressions_with_sep(id_parts(keys, keys.size() - 1), separator, false);
}

// A node is named by its last key alone, so Paris under FR is named Paris, and a null key shows as
// "NULL".
Expression Breakdown::create_node_name(const std::vector<ValueNodeRef>& keys) {
  if (keys.empty()) return text("root");
  std::vector<Expression> rest;
  rest.push_back(text(""));
  return dsl::concat_with_sep(key_text(keys.back()), "", false, std::move(rest));
}

// The level is the number of keys in use, with 0 for the root. apply_breakdown_with_partitioning
// compares this column with the same number.
Expression Breakdown::create_level_value(std::uint64_t level) {
  return PredicateValue::integer(static_cast<std::int64_t>(level));
}

// Builds the bare aggregate with no grouping of its own; build_column_level_expressions adds the
// window that confines it to one node. For a weighted average of values 10 and 20 with weights 1
// and 3, the result is (10 + 60) / 4 = 17.5.
Expression level_aggregate_expression(const Aggregation& aggregation) {
  using A = Aggregation;
  return std::visit(
      [](const auto& a) -> Expression {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, A::Sum>) {
          return aggregate(AggExpression::Sum{node_value(a.value)});
        } else if constexpr (std::is_same_v<T, A::Avg>) {
          return aggregate(AggExpression::Mean{node_value(a.value)});
        } else if constexpr (std::is_same_v<T, A::Median>) {
          return aggregate(AggExpression::Median{node_value(a.value)});
        } else if constexpr (std::is_same_v<T, A::WeightedSum>) {
          return aggregate(AggExpression::Sum{product(a.value, a.weight)});
        } else if constexpr (std::is_same_v<T, A::WeightedAvg>) {
          // Sum of value × weight over the sum of the weights: the mean of
          // the products would not be a weighted average.
          return Expression::BinaryExpression{
              BinaryOperator::Divide, aggregate(AggExpression::Sum{product(a.value, a.weight)}),
              aggregate(AggExpression::Sum{node_value(a.weight)})};
        } else if constexpr (std::is_same_v<T, A::WeightedMedian>) {
          // The median of the products: no weighted median can be written
          // with the expression kinds the engine offers.
          return aggregate(AggExpression::Median{product(a.value, a.weight)});
        } else {
          // An aggregation kind without its own branch above ends up here and stops the build,
          // rather than being treated as Unique.
          static_assert(std::is_same_v<T, A::Unique>);
          // A group with exactly one distinct value yields it, any other a null.
          Rule rule{Condition::Equals{aggregate(AggExpression::NUnique{node_value(a.value)}),
                                      PredicateValue::integer(1), false},
                    node_value(a.value), std::nullopt};
          RuleSet rules;
          rules.rules.push_back(std::move(rule));
          rules.default_value = Expression::Null{node_value(a.value)};
          return Expression(std::move(rules));
        }
      },
      aggregation.v);
}

LevelColumnMap Breakdown::build_column_level_expressions() const {
  const std::string_view sep = separator();
  // One id serves every temporary name of this call. Level number and column name tell the names
  // apart within the call, and the random id separates them from columns already in the table.
  const std::string id = vorla_base::gen_rand_id("");
  LevelColumnMap levels;
  // The upper bound is inclusive: two attributes give levels 0, 1 and 2, and level k groups by the
  // first k attributes.
  for (std::size_t k = 0; k <= attributes.size(); ++k) {
    const std::vector<ValueNodeRef> keys(attributes.begin(),
                                         attributes.begin() + static_cast<std::ptrdiff_t>(k));
    std::vector<Expression> partition;
    for (const ValueNodeRef& key : keys) partition.push_back(node_value(key));

    LevelColumns columns;
    auto put = [&](std::string_view name, Expression e) {
      // The root spans all rows and has no partition keys, so its expressions stay without a
      // window. Deeper levels are computed per key combination and written back to each row of the
      // group, which leaves the row count unchanged.
      if (k > 0) {
        e = dsl::over_with_options(std::move(e), partition, std::nullopt,
                                   WindowMapping::GroupsToRows);
      }
      // For example, revenue at level 1 becomes LEVEL_1_revenue_ followed by the id. All levels
      // live side by side in one table, so the level number is needed to keep them apart.
      std::string temporary = "LEVEL_" + std::to_string(k) + "_" + std::string(name) + "_" + id;
      columns.insert_or_assign(ColumnName(name), LevelColumn{std::move(temporary), std::move(e)});
    };
    // Aggregations first, a later one of the same column replacing an
    // earlier one; the identity columns then override any of their names.
    for (const Aggregation& aggregation : value_nodes) {
      const ValueNodeRef& value =
          std::visit([](const auto& a) -> const ValueNodeRef& { return a.value; }, aggregation.v);
      // The identity columns put below would replace such an entry anyway, so its aggregate is not
      // built.
      if (is_identity_column(value.column.text())) continue;
      put(value.column.text(), level_aggregate_expression(aggregation));
    }
    put(BRK_NODE_ID, create_node_id(keys, sep));
    put(BRK_PARENT_NODE_ID, create_parent(keys, sep));
    put(BRK_LEVEL_VALUE, create_level_value(k));
    put(BRK_LEVEL_NAME, create_level_name(keys));
    put(BRK_NODE_NAME, create_node_name(keys));
    levels.emplace(k, std::move(columns));
  }
  return levels;
}

}  // namespace vorla_client::breakdown
