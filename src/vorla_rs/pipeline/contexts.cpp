/*
 * Moves a pipeline builder out of its parent object into a fork or partition context, on into one
 * open branch at a time, and back again. open_fork and open_partition start the path; opening a
 * branch empties the context's optional, finish_branch refills it, and union writes the combined
 * pipeline into the parent. Which optional is filled is the whole state: an empty one means the
 * builder is elsewhere, and the methods answer that with a RuntimeError. A branch must therefore
 * be finished before the next one is opened and before a join or a union.
 */
#include "vorla_rs/pipeline/contexts.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "vorla_rs/pipeline/table_ops_impl.hpp"

namespace vorla_rs {

using bind::Args;
using bind::Borrow;
using bind::BorrowGuard;
using bind::Class;
using bind::Ref;
using bind::Self;

namespace {

// Also the answer after union, which leaves the fork as empty as an open branch does.
constexpr const char* kForkPending =
    "Fork context is in an invalid state. It must only be used after finishing pending branches";
constexpr const char* kPartitionPending =
    "Partition context is in an invalid state. It must only be used after finishing pending "
    "branches";

// `make()` (the combined pipeline) written into the parent, which is then
// returned. The parent's borrow is taken first, so a busy parent changes
// nothing; a finished parent branch refuses after the context gave up its
// builder and its link.
template <class Make>
Ref write_back(std::optional<ParentLink>& link, Make&& make) {
  // Precondition: `link` is filled, as open_fork and open_partition make it along with the builder
  // that the callers test.
  Ref parent = Ref::borrow(link->object.get());  // outlives the borrow below
  BorrowGuard busy(*reinterpret_cast<bind::InstanceHead*>(parent.get()), Borrow::Exclusive);
  ParentLink taken = std::move(*link);
  link.reset();
  dsl::TableBuilder combined = make();
  dsl::TableBuilder* slot = taken.slot(parent.get());
  // For the branch classes this happens when finish_branch ran on the parent after fork() or
  // partition() had opened this context on it: TableSlot then finds no branch and gives null.
  if (slot == nullptr) throw bind::RuntimeError(taken.refused);
  *slot = std::move(combined);
  // A new reference for the caller. The locals go in reverse order, so the borrow ends while
  // `parent` still keeps the object alive.
  return Ref::borrow(parent.get());
}

// Hands an open branch's builder back to its context (C), whose borrow is
// taken before the branch gives anything up.
template <class C, class B, class Store>
Ref finish_into_context(Self<B> self, Store&& store) {
  // Tested before the context is looked at, so a second finish_branch raises without touching it.
  if (!self->branch) throw bind::RuntimeError("Branch has been finished already.");
  Self<C> context = Class<C>::self(self->context.get());
  BorrowGuard busy(context.head(), Borrow::Exclusive);
  store(*context, std::move(*self->branch).finish());
  // The reset is what marks the branch as finished: a moved-from optional still counts as filled,
  // and TableSlot would go on handing out the address of an emptied table.
  self->branch.reset();
  return Ref::borrow(self->context.get());
}

// ---- ForkContext -------------------------------------------------------------------

Ref add_branch(Self<PyForkContext> self, Args&) {
  // Empty while another branch is open, which keeps the builder in one place at a time.
  if (!self->fork) throw bind::RuntimeError(kForkPending);
  dsl::ForkBranchBuilder branch = std::move(*self->fork).add_branch();
  // Moving out of the optional's value does not empty the optional. Without the reset the next
  // call would pass the test above and work on a moved-from builder.
  self->fork.reset();
  // The branch gets a strong reference to this context, so finish_branch can still reach it after
  // Python has dropped its own.
  return Class<PyForkBranchBuilder>::create({std::move(branch), self.ref()});
}

// Clamps instead of casting, because a plain cast could wrap to a real branch: with a 32-bit
// size_t, 4294967296 would become 0, the first branch, while the clamp gives 4294967295.
std::size_t branch_index(std::uint64_t i) {
  // An index past what size_t holds is past every branch too.
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(i, std::numeric_limits<std::size_t>::max()));
}

// The arguments are read before the fork is tested, so a bad argument is reported even while a
// branch is open. The join is recorded in the fork in place, which stays in the context, and the
// context itself is returned so that calls can be chained.
Ref join_branches(Self<PyForkContext> self, Args& a) {
  auto left = a.get<std::uint64_t>(0);
  auto right = a.get<std::uint64_t>(1);
  vorla_client::JoinMode mode = extract_join_mode(a[2]);
  auto join_on = a.get<std::vector<vorla_client::JoinKey>>(3);
  auto suffix = a.get<std::optional<std::string>>(4);
  if (!self->fork) throw bind::RuntimeError(kForkPending);
  vorla_base::Result<void> joined = self->fork->join_branches(
      branch_index(left), branch_index(right), mode, std::move(join_on), std::move(suffix));
  if (!joined) throw bind::IndexError(joined.message());
  return self.ref();
}

// The lambda runs once write_back holds the parent's borrow. When the parent is busy the fork and
// the link are therefore still in place, and union can be called again later.
Ref fork_union(Self<PyForkContext> self, Args&) {
  if (!self->fork) throw bind::RuntimeError("Cannot union forks. Do you have pending branches?");
  return write_back(self->parent, [&] {
    dsl::TableBuilder combined = std::move(*self->fork).union_into();
    self->fork.reset();
    return combined;
  });
}

Ref fork_finish_branch(Self<PyForkBranchBuilder> self, Args&) {
  return finish_into_context<PyForkContext>(
      self, [](PyForkContext& c, dsl::ForkBuilder fork) { c.fork = std::move(fork); });
}

// ---- PartitionContext ---------------------------------------------------------------

Ref open_branch(Self<PyPartitionContext> self, vorla_client::Condition condition) {
  // Precondition: the subset is present; both callers test it, and branch_remaining also reads its
  // conditions before it is moved away here.
  dsl::SubsetBranchBuilder branch = std::move(*self->subset).add_branch(std::move(condition));
  self->subset.reset();
  return Class<PyPartitionBranchBuilder>::create({std::move(branch), self.ref()});
}

Ref create_branch(Self<PyPartitionContext> self, Args& a) {
  // Made before the subset is tested, so a value that is no expression is reported even while a
  // branch is open.
  vorla_client::Condition condition = mk::condition_of(a.get<vorla_client::Expression>(0));
  if (!self->subset) throw bind::RuntimeError(kPartitionPending);
  return open_branch(self, std::move(condition));
}

// The rows none of the conditions recorded so far keeps.
Ref branch_remaining(Self<PyPartitionContext> self, Args&) {
  if (!self->subset) throw bind::RuntimeError(kPartitionPending);
  // With conditions A and B recorded this becomes And(Not A, Not B); with none recorded it is an
  // And without members. Each condition is copied, as the subset keeps its own for the branches
  // they belong to.
  vorla_client::Condition::And rest;
  rest.conditions.reserve(self->subset->conditions.size());
  for (const vorla_client::Condition& c : self->subset->conditions)
    rest.conditions.emplace_back(vorla_client::Condition::Not{c});
  return open_branch(self, vorla_client::Condition(std::move(rest)));
}

Ref partition_union(Self<PyPartitionContext> self, Args&) {
  if (!self->subset)
    throw bind::RuntimeError("Cannot union partitions. Do you have pending branches?");
  return write_back(self->parent, [&] {
    dsl::TableBuilder combined = std::move(*self->subset).union_into();
    self->subset.reset();
    return combined;
  });
}

Ref partition_finish_branch(Self<PyPartitionBranchBuilder> self, Args&) {
  return finish_into_context<PyPartitionContext>(
      self, [](PyPartitionContext& c, dsl::SubsetBuilder subset) { c.subset = std::move(subset); });
}

constexpr const char* kFinishBranchDoc = "finish_branch($self)\n--\n\n";
constexpr const char* kUnionDoc = "union($self)\n--\n\n";

}  // namespace

// `parent` must name the object that owns `slot`, since union later looks the slot up again
// through the link and does not keep this reference.
Ref open_fork(dsl::TableBuilder& slot, ParentLink parent) {
  dsl::TableBuilder base = dsl::take_table_builder(slot);
  return Class<PyForkContext>::create({std::move(parent), dsl::fork(std::move(base))});
}

Ref open_partition(dsl::TableBuilder& slot, ParentLink parent) {
  dsl::TableBuilder base = dsl::take_table_builder(slot);
  return Class<PyPartitionContext>::create({std::move(parent), dsl::partition(std::move(base))});
}

// No maker is given, in the place where NodeMetadata passes one: contexts come from open_fork.
// Every method takes the exclusive borrow because each changes the fork or moves it.
bind::ClassDef<PyForkContext> PyForkContext::describe() {
  static const bind::MethodDef methods[] = {
      bind::method<&add_branch>("add_branch", "add_branch($self)\n--\n\n", Borrow::Exclusive),
      bind::method<&join_branches>("join_branches",
                                   "join_branches($self, left_branch_index, right_branch_index, "
                                   "join_mode, join_on, suffix)\n--\n\n",
                                   Borrow::Exclusive),
      bind::method<&fork_union>("union", kUnionDoc, Borrow::Exclusive),
  };
  return {"ForkContext", "Context for fork operations", nullptr, methods};
}

// The shared table operations come first and finish_branch is added to them; the list is built
// once, on the first call.
bind::ClassDef<PyForkBranchBuilder> PyForkBranchBuilder::describe() {
  static const std::vector<bind::MethodDef> methods = with_table_operations(
      table_operation_methods<PyForkBranchBuilder>(),
      {bind::method<&fork_finish_branch>("finish_branch", kFinishBranchDoc, Borrow::Exclusive)});
  return {"ForkBranchBuilder", "Fork branch builder with full TableOps capabilities", nullptr,
          methods};
}

bind::ClassDef<PyPartitionContext> PyPartitionContext::describe() {
  static const bind::MethodDef methods[] = {
      bind::method<&create_branch>("create_branch", "create_branch($self, expression)\n--\n\n",
                                   Borrow::Exclusive),
      bind::method<&branch_remaining>("branch_remaining", "branch_remaining($self)\n--\n\n",
                                      Borrow::Exclusive),
      bind::method<&partition_union>("union", kUnionDoc, Borrow::Exclusive),
  };
  return {"PartitionContext", "Context for partition operations", nullptr, methods};
}

bind::ClassDef<PyPartitionBranchBuilder> PyPartitionBranchBuilder::describe() {
  static const std::vector<bind::MethodDef> methods =
      with_table_operations(table_operation_methods<PyPartitionBranchBuilder>(),
                            {bind::method<&partition_finish_branch>(
                                "finish_branch", kFinishBranchDoc, Borrow::Exclusive)});
  return {"PartitionBranchBuilder", "Partition branch builder with full TableOps capabilities",
          nullptr, methods};
}

}  // namespace vorla_rs
