// The table-operation surface shared by `TableBuilder`, `ForkBranchBuilder`
// and `PartitionBranchBuilder`: one function template per Python method,
// written against `TableSlot<T>`, which says how a class reaches its
// pipeline builder. The three classes differ only in that slot, in the class
// of the other operand of `join` / `with_columns_from` (always their own)
// and in their state messages.
//
// A class offers the surface by specialising `TableSlot`:
//
//   template <> struct TableSlot<PyForkBranchBuilder> {
//     // The builder, or null when the object has none to offer (a finished branch).
//     static dsl::TableBuilder* find(PyForkBranchBuilder& p) noexcept;
//     // RuntimeError text of a table operation on such an object.
//     static constexpr const char* kFinished = "...";
//     // RuntimeError text when a context's union must write into such an object.
//     static constexpr const char* kWriteBackRefused = "...";
//   };
//
// and listing `table_operation_methods<T>()` in its method table. Every
// function converts all its arguments first, then asks for the builder
// (`table_of`), then changes it; so a failed call leaves the object as it
// was, and a bad argument on a finished branch reports the argument error.
// Hand-off methods (breakdown, unpivot) move the builder out with
// `take_table_builder(table_of(*self))`, leaving the placeholder builder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vorla_client/dsl/table_builder.hpp"
#include "vorla_rs/bind/kit.hpp"

namespace vorla_rs {

namespace dsl = vorla_client::dsl;

template <class T>
struct TableSlot;

// The pipeline builder of a receiver whose arguments are all read; a
// RuntimeError with `finished_message` when it has none.
template <class T>
dsl::TableBuilder& table_of(T& payload, const char* finished_message = TableSlot<T>::kFinished) {
  dsl::TableBuilder* builder = TableSlot<T>::find(payload);
  if (builder == nullptr) throw bind::RuntimeError(finished_message);
  return *builder;
}

// The methods of the surface for class T, to list in its method table.
template <class T>
std::span<const bind::MethodDef> table_operation_methods();

// A class's method table: the surface followed by its own methods.
std::vector<bind::MethodDef> with_table_operations(std::span<const bind::MethodDef> surface,
                                                   std::initializer_list<bind::MethodDef> own);

}  // namespace vorla_rs
