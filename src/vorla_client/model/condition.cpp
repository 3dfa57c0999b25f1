/*
 * Routes Condition's copying, move assignment, destruction and comparison to the tree helpers,
 * which handle a whole tree at once.
 */
#include "vorla_client/model/condition.hpp"

#include "vorla_client/model/tree_walk.hpp"

namespace vorla_client {

Condition::Condition() noexcept : v(True{}) {}

Condition::Condition(const Condition& other) : Condition(tree::deep_copy(other)) {}

Condition& Condition::operator=(const Condition& other) {
  // The copy is complete before the old tree is replaced, so `other` may be a subtree of this one.
  if (this != &other) *this = tree::deep_copy(other);
  return *this;
}

Condition& Condition::operator=(Condition&& other) noexcept {
  tree::move_assign(*this, std::move(other));
  return *this;
}

Condition::~Condition() {
  tree::teardown(*this);
}

bool operator==(const Condition& a, const Condition& b) {
  return tree::deep_equal(a, b);
}

}  // namespace vorla_client
