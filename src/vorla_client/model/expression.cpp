/*
 * Routes Expression's copying, move assignment, destruction and comparison to the tree helpers,
 * and boxes conditions and rule sets as children.
 */
#include "vorla_client/model/expression.hpp"

#include "vorla_client/model/tree_walk.hpp"

namespace vorla_client {

Expression::Expression() noexcept : v(RowNumber{0}) {}

Expression::Expression(Condition condition) : v(Box<Condition>(std::move(condition))) {}

Expression::Expression(RuleSet rule_set) : v(Box<RuleSet>(std::move(rule_set))) {}

Expression::Expression(const Expression& other) : Expression(tree::deep_copy(other)) {}

Expression& Expression::operator=(const Expression& other) {
  // The temporary copy is finished first, so assigning a tree from one of its own children does
  // not read destroyed nodes.
  if (this != &other) *this = tree::deep_copy(other);
  return *this;
}

Expression& Expression::operator=(Expression&& other) noexcept {
  tree::move_assign(*this, std::move(other));
  return *this;
}

Expression::~Expression() {
  tree::teardown(*this);
}

bool operator==(const Expression& a, const Expression& b) {
  return tree::deep_equal(a, b);
}

}  // namespace vorla_client
