// The Python class `TableBuilder`: one pipeline builder, shaped in place by
// the table operations (table_ops.hpp), written out by `build_json`.
//
// Other bindings reach an object's pipeline builder through the class:
//
//   bind::Self<PyTableBuilder> t = bind::Class<PyTableBuilder>::self(obj);  // TypeError otherwise
//   bind::BorrowGuard b(t.head(), bind::Borrow::Exclusive);                // "Already borrowed"
//   dsl::TableBuilder moved = dsl::take_table_builder(t->pipeline);      // leaves the placeholder
//   bind::Ref made = wrap_table_builder(std::move(result));                 // a new TableBuilder
//
// Methods of the class receive `Self<PyTableBuilder>` already borrowed as
// their table line says.
#pragma once

#include "vorla_client/dsl/table_builder.hpp"
#include "vorla_rs/bind/kit.hpp"
#include "vorla_rs/pipeline/table_ops.hpp"

namespace vorla_rs {

struct PyTableBuilder {
  dsl::TableBuilder pipeline;
  // Defined above pipeline/ and execute/ (table_builder_class.cpp), since
  // the class carries `execute` too.
  static bind::ClassDef<PyTableBuilder> describe();
  // A rough measure of the pipeline's heap, for PyPy's collector.
  std::size_t heap_bytes() const noexcept {
    return 512 * (pipeline.nodes.size() + pipeline.table.value_nodes.size() +
                  pipeline.table.table_operations.size() + 1);
  }
};

// The pieces of the class that live here: the constructor, `build_json`
// and the static `union`.
PyTableBuilder make_table_builder(bind::Args& args);
bind::MethodDef build_json_method();
bind::MethodDef union_method();

template <>
struct TableSlot<PyTableBuilder> {
  static dsl::TableBuilder* find(PyTableBuilder& p) noexcept { return &p.pipeline; }
  static constexpr const char* kFinished = "TableBuilder has no pipeline";  // never raised
  static constexpr const char* kWriteBackRefused = kFinished;
};

// A new `TableBuilder` object holding `pipeline`.
bind::Ref wrap_table_builder(dsl::TableBuilder pipeline);

}  // namespace vorla_rs
