// Deep copies, structural equality and release of expression and condition
// trees, including trees far deeper than the call stack could recurse.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vorla_client/model/builders.hpp"
#include "vorla_client/model/expression.hpp"
#include "vorla_client/model/visitors.hpp"

namespace vorla_client {
namespace {

using dsl::col;

Expression lit(std::int64_t i) {
  return PredicateValue::integer(i);
}

// Takes both operands by value and moves them on, so a caller that passes an rvalue hands over its
// tree without a copy. `deep_sum` depends on this: copying the growing tree each turn would make
// it quadratic.
Expression add(Expression a, Expression b) {
  return Expression::BinaryExpression{BinaryOperator::Add, std::move(a), std::move(b)};
}

// One expression of every kind, with conditions and a rule set inside.
Expression every_kind() {
  // The order of these entries is part of the contract: tests reach them by index, such as 4 for
  // Rank, 7 for Len, 9 for Round, 13 for the rule set and 14 for the negated condition. Add new
  // kinds at the end, or adjust those indexes.
  std::vector<Expression> parts;
  parts.push_back(Expression::StringConcat{{col("a"), lit(1)}, ":", true});
  parts.push_back(Expression::Coalesce{{col("b"), PredicateValue::string("x")}});
  parts.push_back(Expression::Null{col("c")});
  parts.push_back(add(col("d"), PredicateValue::dec(2.5)));
  parts.push_back(MathFn{MathFn::Rank{col("e"), {RankMethod::Dense, true}, 42}});
  parts.push_back(MathFn{MathFn::Pow{col("e"), col("f")}});
  parts.push_back(AggExpression{AggExpression::Count{col("g"), true}});
  parts.push_back(AggExpression{AggExpression::Len{}});
  parts.push_back(PredicateValue::date(CivilDate{2025, 1, 31}));
  parts.push_back(Expression::Round{col("h"), 2, RoundMode::HalfToEven});
  parts.push_back(Expression::RowNumber{-5});
  parts.push_back(Expression::Sort{col("i"), {true, false, true}});
  std::vector<Expression> order;
  order.push_back(col("k"));
  parts.push_back(dsl::over_with_options(col("j"), std::nullopt,
                                         Expression::OrderBy{std::move(order), SortOptions{}},
                                         WindowMapping::Explode));
  RuleSet rules;
  rules.rules.push_back(Rule{Condition::Greater{col("l"), lit(0)}, col("m"), 3});
  rules.default_value = col("n");
  parts.push_back(std::move(rules));
  parts.push_back(Condition(Condition::Not{Condition::StartsWith{col("o"), "Mr", false}}));
  parts.push_back(StringFn{StringFn::ReplaceN{col("p"), PredicateValue::string("a"),
                                              PredicateValue::string("b"), true, std::nullopt}});
  // The outer Coalesce joins all entries into one tree, so a single copy or comparison passes
  // through every entry.
  return Expression::Coalesce{std::move(parts)};
}

TEST(ExpressionTree, CopyIsDeepAndEqual) {
  const Expression original = every_kind();
  Expression copy = original;
  EXPECT_EQ(copy, original);

  // Changing the copy leaves the original alone.
  auto& items = std::get<Expression::Coalesce>(copy.v).expressions;
  // Entry 9 is the Round built with two decimals. Setting 3 in the copy must make the trees
  // unequal while the original still holds 2.
  std::get<Expression::Round>(items[9].v).decimals = 3;
  EXPECT_NE(copy, original);
  EXPECT_EQ(std::get<Expression::Round>(std::get<Expression::Coalesce>(original.v).expressions[9].v)
                .decimals,
            2u);
}

TEST(ExpressionTree, CopySharesOnlyIdentifierText) {
  Expression original = col("price");
  Expression copy = original;
  const auto* a = std::get<PredicateValue>(original.v).node_ref();
  const auto* b = std::get<PredicateValue>(copy.v).node_ref();
  ASSERT_TRUE(a && b);
  // The two references are separate objects, so the copy has its own node, while the column text
  // inside both uses the same storage.
  EXPECT_NE(a, b);
  EXPECT_TRUE(a->column.shared_text().same_storage(b->column.shared_text()));
  // Releasing the original leaves the copy's text intact.
  original = lit(1);
  EXPECT_EQ(std::get<PredicateValue>(copy.v).node_ref()->column.text(), "price");
}

TEST(ExpressionTree, InequalityIsFoundAnywhere) {
  const Expression base = every_kind();
  // Plain function pointers can only hold lambdas without captures, so each entry finds its own
  // way from the root to the place it changes.
  struct Change {
    const char* what;
    void (*apply)(Expression&);
  };
  auto item = [](Expression& e, std::size_t i) -> Expression& {
    return std::get<Expression::Coalesce>(e.v).expressions[i];
  };
  (void)item;
  // Each entry alters a single place, spread over a string, a list length, an optional, a rule, a
  // nested condition and the kind of a node. A comparison that skipped one of these would fail
  // only under that name.
  const Change changes[] = {
      {"separator",
       [](Expression& e) {
         std::get<Expression::StringConcat>(std::get<Expression::Coalesce>(e.v).expressions[0].v)
             .separator = "-";
       }},
      {"list length",
       [](Expression& e) { std::get<Expression::Coalesce>(e.v).expressions.pop_back(); }},
      {"rank seed",
       [](Expression& e) {
         auto& m = std::get<MathFn>(std::get<Expression::Coalesce>(e.v).expressions[4].v);
         // Goes from a seed of 42 to no seed, so presence itself has to count in the comparison.
         std::get<MathFn::Rank>(m.v).seed.reset();
       }},
      {"rule priority",
       [](Expression& e) {
         // Rule sets and conditions sit in an Expression behind a Box, so the variant is asked for
         // the Box and the payload is reached through it.
         auto& r = std::get<Box<RuleSet>>(std::get<Expression::Coalesce>(e.v).expressions[13].v);
         r->rules[0].priority = 4;
       }},
      {"deep column",
       [](Expression& e) {
         auto& c = std::get<Box<Condition>>(std::get<Expression::Coalesce>(e.v).expressions[14].v);
         // Follows the Not down to its StartsWith and swaps column o for another, so the
         // difference lies several levels below the root.
         auto& starts = std::get<Condition::StartsWith>(std::get<Condition::Not>(c->v).input->v);
         starts.input = col("other");
       }},
      {"variant",
       [](Expression& e) { std::get<Expression::Coalesce>(e.v).expressions[7] = lit(7); }},
  };
  for (const auto& change : changes) {
    // Starts from a fresh copy each time, so one change cannot hide behind an earlier one.
    Expression changed = base;
    change.apply(changed);
    EXPECT_NE(changed, base) << change.what;
  }
}

TEST(ExpressionTree, MoveAssignFromOwnChild) {
  Expression e = add(add(col("a"), lit(1)), lit(2));
  // `left` refers into the tree that `e` owns, and the assignment releases that tree. The child's
  // content must therefore be taken out before the old value goes: (a + 1) + 2 becomes a + 1.
  auto& left = *std::get<Expression::BinaryExpression>(e.v).left;
  e = std::move(left);
  EXPECT_EQ(e, add(col("a"), lit(1)));
  Condition c = Condition::Not{Condition(Condition::Not{Condition::False{}})};
  // The same case for conditions: the outer Not is replaced by its own input, leaving one Not
  // around False.
  c = std::move(*std::get<Condition::Not>(c.v).input);
  EXPECT_EQ(c, Condition(Condition::Not{Condition::False{}}));
}

TEST(ExpressionTree, NothingSimplifiesConditions) {
  // Braces around a payload of the same type would copy it: wrap first.
  Condition double_not = Condition::Not{Condition(Condition::Not{Condition::False{}})};
  Condition copy = double_not;
  // Both levels of negation must survive building and copying. Folding them would leave a bare
  // False with a different index.
  EXPECT_EQ(copy.index(), Condition::kNot);
  EXPECT_EQ(std::get<Condition::Not>(copy.v).input->index(), Condition::kNot);
  // Without operands the two have equal contents, so only their kind can tell them apart.
  EXPECT_NE(Condition(Condition::And{}), Condition(Condition::Or{}));
}

constexpr int kDeep = 100000;

// `e = e + 1` repeated, as Python code builds it.
Expression deep_sum() {
  // The result leans left: the column x lies at the bottom, under 100,000 additions whose right
  // operand is 1.
  Expression e = col("x");
  for (int i = 0; i < kDeep; ++i) e = add(std::move(e), lit(1));
  return e;
}

TEST(ExpressionTreeDepth, CopyCompareVisitRelease) {
  Expression deep = deep_sum();
  Expression copy = deep;
  // Equal trees are the costly case, since no difference lets the comparison stop early.
  EXPECT_EQ(copy, deep);
  // Changes the operator at the root only, so the operands remain equal and the operator alone
  // must decide.
  std::get<Expression::BinaryExpression>(copy.v).op = BinaryOperator::Subtract;
  EXPECT_NE(copy, deep);

  DependencyCollector collector;
  deep.visit_value_node_refs(collector);
  // The literals hold no column, so the one reference is x at the very bottom, which shows that
  // the visit got there.
  ASSERT_EQ(collector.refs().size(), 1u);
  NodeRefSwapper swapper{NodeName("t")};
  deep.visit_value_node_refs_mut(swapper);
  // A second collector is used because the first already holds the reference found before the
  // swap.
  DependencyCollector after;
  deep.visit_value_node_refs(after);
  EXPECT_EQ(after.refs()[0].node.text(), "t");
  // Both trees are released at scope end without recursion.
}

TEST(ExpressionTreeDepth, EveryKindOfNesting) {
  // Lists, conditions inside expressions and expressions inside conditions.
  Expression coalesce = col("a");
  // Three chains grow side by side: lists in expressions, conditions in conditions, and
  // expressions alternating with conditions. The last gains two nodes per turn, a Condition and
  // the Expression around it.
  Condition nots = Condition::True{};
  Expression mixed = col("b");
  for (int i = 0; i < kDeep; ++i) {
    // The one-element list is filled with push_back because a braced list would copy its element,
    // and with it the whole tree, on each turn.
    std::vector<Expression> one;
    one.push_back(std::move(coalesce));
    coalesce = Expression::Coalesce{std::move(one)};
    nots = Condition::Not{std::move(nots)};
    mixed = Condition(Condition::IsEmpty{std::move(mixed)});
  }
  // The copies are locals like their sources, so six deep trees are also released when the test
  // ends.
  Expression coalesce_copy = coalesce;
  Condition nots_copy = nots;
  Expression mixed_copy = mixed;
  EXPECT_EQ(coalesce_copy, coalesce);
  EXPECT_EQ(nots_copy, nots);
  EXPECT_EQ(mixed_copy, mixed);
  DependencyCollector collector;
  mixed.visit_value_node_refs(collector);
  // Column b lies under every condition level, so finding it proves that the visit crosses from
  // expressions into conditions and back.
  EXPECT_EQ(collector.refs().size(), 1u);
}

}  // namespace
}  // namespace vorla_client
