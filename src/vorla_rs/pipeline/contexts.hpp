// Fork and partition contexts and their branch builders: `ForkContext`,
// `ForkBranchBuilder`, `PartitionContext`, `PartitionBranchBuilder`.
//
// `fork()` / `partition()` of a TableBuilder or of a branch moves that
// object's pipeline builder into a new context, which keeps a strong link to
// the object (its parent). The context's fork (or subset) builder travels
// into the one open branch and back with `finish_branch`; the context's
// `union` writes the combined pipeline back into the parent and returns it.
//
// References only point from newer objects to older ones (branch -> its
// context -> its parent), so no cycle is ever held through native
// references, which PyPy would never collect. Writing into another object
// (`finish_branch` into the context, `union` into the parent) takes that
// object's exclusive borrow before anything changes: a busy target refuses
// with RuntimeError "Already borrowed" and both objects stay as they were.
#pragma once

#include <optional>

#include "vorla_client/dsl/fork_builders.hpp"
#include "vorla_rs/bind/kit.hpp"
#include "vorla_rs/pipeline/table_ops.hpp"

namespace vorla_rs {

// The object a context writes its result back into.
struct ParentLink {
  bind::Ref object;
  // Its pipeline builder, or null when it is a finished branch.
  dsl::TableBuilder* (*slot)(PyObject*) noexcept;
  const char* refused;  // RuntimeError text when it is a finished branch

  template <class T>
  static ParentLink to(bind::Self<T> self) {
    return {self.ref(),
            [](PyObject* o) noexcept { return TableSlot<T>::find(*bind::Class<T>::cast(o)); },
            TableSlot<T>::kWriteBackRefused};
  }
};

struct PyForkContext {
  std::optional<ParentLink> parent;     // taken by union
  std::optional<dsl::ForkBuilder> fork;  // absent while a branch is open and after union
  static bind::ClassDef<PyForkContext> describe();
};

struct PyForkBranchBuilder {
  std::optional<dsl::ForkBranchBuilder> branch;  // absent once finished
  bind::Ref context;                             // the ForkContext that opened it
  static bind::ClassDef<PyForkBranchBuilder> describe();
};

struct PyPartitionContext {
  std::optional<ParentLink> parent;
  std::optional<dsl::SubsetBuilder> subset;
  static bind::ClassDef<PyPartitionContext> describe();
};

struct PyPartitionBranchBuilder {
  std::optional<dsl::SubsetBranchBuilder> branch;
  bind::Ref context;  // the PartitionContext that opened it
  static bind::ClassDef<PyPartitionBranchBuilder> describe();
};

template <>
struct TableSlot<PyForkBranchBuilder> {
  static dsl::TableBuilder* find(PyForkBranchBuilder& p) noexcept {
    return p.branch ? &p.branch->table : nullptr;
  }
  static constexpr const char* kFinished =
      "Fork branch builder in an invalid state, have you already called finish_branch?";
  static constexpr const char* kWriteBackRefused = kFinished;
};

template <>
struct TableSlot<PyPartitionBranchBuilder> {
  static dsl::TableBuilder* find(PyPartitionBranchBuilder& p) noexcept {
    return p.branch ? &p.branch->table : nullptr;
  }
  static constexpr const char* kFinished =
      "Partition branch builder in an invalid state, have you already called finish_branch?";
  static constexpr const char* kWriteBackRefused = "Partition branch builder in an invalid state";
};

// The `fork()` and `partition()` methods of the table-operation surface.
bind::Ref open_fork(dsl::TableBuilder& slot, ParentLink parent);
bind::Ref open_partition(dsl::TableBuilder& slot, ParentLink parent);

}  // namespace vorla_rs
