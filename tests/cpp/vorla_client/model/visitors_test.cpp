// The reference walk: order, what it reaches and skips, and the two
// visitors.
#include "vorla_client/model/visitors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorla_client/model/builders.hpp"

namespace vorla_client {
namespace {

using dsl::col;

// A constant holds no reference, so it adds nothing to the lists expected below.
Expression lit(std::int64_t i) {
  return PredicateValue::integer(i);
}
Expression ref(const char* node, const char* column) {
  return PredicateValue::node(ValueNodeRef(NodeName(node), ColumnName(column)));
}

// Walks the tree with a collector and keeps just the column texts, in the order visited. Repeated
// columns stay in the list, so a test can see a skipped or doubled visit.
std::vector<std::string> columns_of(const Expression& e) {
  DependencyCollector collector;
  e.visit_value_node_refs(collector);
  std::vector<std::string> out;
  for (const auto& r : collector.refs()) out.emplace_back(r.column.text());
  return out;
}
// Wraps a copy of the condition in an expression, so conditions take the same walk as above.
std::vector<std::string> columns_of(const Condition& c) {
  return columns_of(Expression(Condition(c)));
}

using Names = std::vector<std::string>;

TEST(VisitValueNodeRefs, OrderFollowsMembers) {
  struct Case {
    const char* what;
    Expression tree;
    Names expected;
  };
  std::vector<Case> cases;
  // The first operand comes before the listed ones. The literal "c" sits between b and d but is no
  // reference, which leaves a, b, d.
  cases.push_back({"concat",
                   dsl::concat_with_sep(col("a"), ":", true,
                                        [] {
                                          std::vector<Expression> v;
                                          v.push_back(col("b"));
                                          v.push_back(PredicateValue::string("c"));
                                          v.push_back(col("d"));
                                          return v;
                                        }()),
                   {"a", "b", "d"}});
  cases.push_back({"binary",
                   Expression::BinaryExpression{BinaryOperator::Divide, col("l"), col("r")},
                   {"l", "r"}});
  cases.push_back({"pow", MathFn{MathFn::Pow{col("x"), col("p")}}, {"x", "p"}});
  // The base is a plain number rather than an expression, so only x is reached.
  cases.push_back({"log skips base", MathFn{MathFn::Log{col("x"), 10.0}}, {"x"}});
  cases.push_back({"rank", dsl::rank(col("x"), RankOptions{RankMethod::Dense, false}, 7), {"x"}});
  // All three operands are expressions and are visited in member order; the flag and the count
  // after them add nothing.
  cases.push_back({"replace",
                   StringFn{StringFn::ReplaceN{col("s"), col("pat"), col("val"), false, 1}},
                   {"s", "pat", "val"}});
  cases.push_back({"zfill", StringFn{StringFn::Zfill{col("s"), col("n")}}, {"s", "n"}});
  cases.push_back(
      {"strip suffix", StringFn{StringFn::StripSuffix{col("s"), col("t")}}, {"s", "t"}});
  cases.push_back({"count", AggExpression{AggExpression::Count{col("c"), false}}, {"c"}});
  // Has no operand, so the walk must finish without a single visit.
  cases.push_back({"len", AggExpression{AggExpression::Len{}}, {}});
  cases.push_back({"row number", Expression::RowNumber{0}, {}});
  cases.push_back(
      {"literals",
       Expression::Coalesce{[] {
         // A null, a string and a date-time: operands are present here, yet none of them is a
         // reference.
         std::vector<Expression> v;
         v.push_back(PredicateValue::null_of(DataType::String));
         v.push_back(PredicateValue::string("a"));
         v.push_back(PredicateValue::date_time(CivilDateTime{{2025, 1, 1}, 0, 0, 0, 0}));
         return v;
       }()},
       {}});
  {
    std::vector<Expression> order;
    order.push_back(col("o1"));
    order.push_back(col("o2"));
    // With nullopt for the partitions the walk goes from the input straight to the order keys, and
    // takes both of them.
    cases.push_back({"over without partitions",
                     dsl::over_with_options(col("in"), std::nullopt,
                                            Expression::OrderBy{std::move(order), SortOptions{}},
                                            WindowMapping::GroupsToRows),
                     {"in", "o1", "o2"}});
  }
  {
    std::vector<Expression> parts;
    parts.push_back(col("p"));
    // Built after the partitions and also visited after them: input, partitions, order.
    std::vector<Expression> order;
    order.push_back(col("o"));
    cases.push_back(
        {"over",
         dsl::over_with_options(col("in"), std::move(parts),
                                Expression::OrderBy{std::move(order), {}}, WindowMapping::Explode),
         {"in", "p", "o"}});
  }
  {
    // Each rule gives its condition and then its value before the next rule starts, and the
    // default comes last. Here that is x, y, then x2, y2, then z; the literal 1 compared with x
    // adds nothing.
    RuleSet rules;
    rules.rules.push_back(Rule{Condition::Equals{col("x"), lit(1), false}, col("y"), std::nullopt});
    rules.rules.push_back(Rule{Condition::IsEmpty{col("x2")}, col("y2"), 1});
    rules.default_value = col("z");
    cases.push_back({"rule set", std::move(rules), {"x", "y", "x2", "y2", "z"}});
  }
  for (const auto& c : cases) EXPECT_EQ(columns_of(c.tree), c.expected) << c.what;
}

TEST(VisitValueNodeRefs, ConditionOperands) {
  std::vector<Condition> list;
  list.push_back(Condition::Between{col("a"), col("b"), col("c")});
  // The text operand is never visited, even when it names a column.
  list.push_back(Condition::Contains{col("d"), "a", false});
  list.push_back(Condition::True{});
  // Both sides name e and both are reported, so the walk does not merge equal references. It also
  // has to go down through Or, And and Not to reach them.
  list.push_back(Condition::Not{Condition(Condition::LessOrEqual{col("e"), col("e")})});
  Condition tree = Condition::Or{{Condition(Condition::And{std::move(list)}), Condition::False{}}};
  EXPECT_EQ(columns_of(tree), (Names{"a", "b", "c", "d", "e", "e"}));
}

TEST(VisitValueNodeRefs, SwapperRepointsEveryReference) {
  // One reference comes from col and one names node n outright; the swapper must repoint both and
  // leave their columns alone.
  Expression tree = Expression::BinaryExpression{BinaryOperator::Add, col("a"), ref("n", "b")};
  NodeRefSwapper swapper{NodeName("joined")};
  // Changes the references inside the tree itself, so the collector run afterwards sees the new
  // node.
  tree.visit_value_node_refs_mut(swapper);
  DependencyCollector collector;
  tree.visit_value_node_refs(collector);
  // Stops here on a wrong count, since the lines below index both entries.
  ASSERT_EQ(collector.refs().size(), 2u);
  EXPECT_EQ(collector.refs()[0], ValueNodeRef(NodeName("joined"), ColumnName("a")));
  EXPECT_EQ(collector.refs()[1], ValueNodeRef(NodeName("joined"), ColumnName("b")));
  // The new node text is a share of the swapper's name.
  EXPECT_TRUE(collector.refs()[0].node.shared_text().same_storage(swapper.node().shared_text()));
}

TEST(VisitValueNodeRefs, CallableAndCollectorAccumulate) {
  Condition filter = Condition::Greater{col("a"), col("a")};
  int calls = 0;
  // The callable gets each reference by mutable reference, so renaming the column changes the
  // filter. It runs twice because both operands are visited, although they are equal.
  visit_refs_with(filter, [&](ValueNodeRef& r) {
    ++calls;
    r.column = ColumnName("renamed");
  });
  EXPECT_EQ(calls, 2);
  DependencyCollector collector;
  filter.visit_value_node_refs(collector);
  // A second walk appends to what the first collected: two references each time, four in all.
  filter.visit_value_node_refs(collector);
  EXPECT_EQ(collector.refs().size(), 4u);
  // Hands over the collected references and leaves the collector empty. Entry 3 is the second
  // operand from the second walk, already renamed.
  const auto taken = collector.take();
  EXPECT_EQ(taken[3].column.text(), "renamed");
  EXPECT_TRUE(collector.refs().empty());
}

}  // namespace
}  // namespace vorla_client
