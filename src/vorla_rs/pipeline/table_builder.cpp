#include "vorla_rs/pipeline/table_builder.hpp"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "vorla_client/dsl/builder.hpp"
#include "vorla_client/dsl/make_node.hpp"
#include "vorla_client/graph/node_list_writer.hpp"
#include "vorla_rs/pipeline/build_json_road.hpp"
#include "vorla_rs/pipeline/source_nodes.hpp"
#include "vorla_rs/pipeline/table_ops.hpp"

namespace vorla_rs {

using bind::Args;
using bind::Class;
using bind::Ref;
using bind::Self;

Ref wrap_table_builder(dsl::TableBuilder pipeline) {
  return Class<PyTableBuilder>::create(PyTableBuilder{std::move(pipeline)});
}

namespace {

// One source-column node per item, in order; the first table reads each
// column under its own name.
PyTableBuilder make(Args& a) {
  auto sources = a.get<std::vector<PySourceNode>>(0);
  dsl::Builder builder;
  builder.source_nodes.reserve(sources.size());
  for (const PySourceNode& s : sources) {
    const std::string& name = source_column_name(s.source);
    builder.source_nodes.emplace_back(vorla_client::ValueNodeRef(name),
                                      source_column_node(s.source));
    vorla_client::ColumnName column(name);
    builder.col_mappings.push_back({column, column});
  }
  return PyTableBuilder{std::move(builder).to_table()};
}

// The pretty node list that `build` makes of a copy of `pipeline`. The copy
// is made only when source nodes merge, since references are re-pointed
// then; otherwise the open table is lent to a node for the write and given
// back, and the builder is as it was.
vorla_base::Result<void, vorla_client::PrettyError> write_built(
    vorla_client::json::TextBuffer& out, dsl::TableBuilder& pipeline) {
  {
    struct Lent {
      dsl::TableBuilder& pipeline;
      vorla_client::Node node;
      ~Lent() { pipeline.table = std::move(std::get<vorla_client::Table>(node.spec)); }
    } lent{pipeline, dsl::make_node(pipeline.name, std::move(pipeline.table))};
    if (auto kept = dsl::nodes_as_built(pipeline.nodes, lent.node)) {
      return vorla_client::write_node_list_pretty(out, *kept);
    }
  }
  return vorla_client::write_node_list_pretty(out, dsl::TableBuilder(pipeline).build());
}

// The text is written by `write_built`, which raises on a refusal: a text
// past its size limit is a value the caller can catch apart (ValueError);
// a generic kind's own writer refusing stays a plain Exception.
void write_or_raise(vorla_client::json::TextBuffer& out, dsl::TableBuilder& pipeline) {
  if (auto written = write_built(out, pipeline); !written) {
    throw bind::Error(written.error().too_large ? PyExc_ValueError : PyExc_Exception,
                      written.message());
  }
}

// The node list written into this thread's buffer, which keeps its memory
// for the next call unless it grew past a bound, then made into the str
// handed to Python by the interpreter's road. A buffer given up is made
// again at the size of the last text, so that a large text is not moved at
// each doubling of its buffer. Texts the interpreter's road writes
// straight into the str skip the buffer.
Ref build_json(Self<PyTableBuilder> self, Args&) {
  thread_local std::size_t last_size = 0;
  if (Ref text = road::written_into_str(self->pipeline, last_size, &write_or_raise)) {
    return text;
  }
  constexpr std::size_t kKeptBuffer = std::size_t{64} << 20;
  thread_local vorla_client::json::ByteBuffer buffer;
  struct ReleaseLarge {
    ~ReleaseLarge() {
      if (buffer.capacity() > kKeptBuffer) buffer.release();
    }
  } release_large;
  std::size_t capacity = 0;
  buffer.reserve(0, last_size, capacity);
  write_or_raise(buffer, self->pipeline);
  last_size = buffer.size();
  return road::str_of(buffer);
}

// The builders are copied, each under a shared borrow, before anything is built.
Ref union_of(Args& a) {
  auto inputs = a.get<std::vector<PyTableBuilder>>(0);
  std::vector<dsl::TableBuilder> builders;
  builders.reserve(inputs.size());
  for (PyTableBuilder& t : inputs) builders.push_back(std::move(t.pipeline));
  return wrap_table_builder(dsl::TableBuilder::union_of(std::move(builders)));
}

}  // namespace

std::vector<bind::MethodDef> with_table_operations(std::span<const bind::MethodDef> surface,
                                                   std::initializer_list<bind::MethodDef> own) {
  std::vector<bind::MethodDef> methods(surface.begin(), surface.end());
  methods.insert(methods.end(), own);
  return methods;
}

bind::MethodDef build_json_method() {
  return bind::method<&build_json>("build_json",
                                   "build_json($self)\n--\n\n"
                                   "The pipeline's node list as indented JSON text.",
                                   bind::Borrow::Exclusive);
}

bind::MethodDef union_method() {
  return bind::static_method<&union_of>("union",
                                        "union(table_builders)\n--\n\n"
                                        "A new TableBuilder stacking the pipelines of the given "
                                        "builders under a union node (one builder: a copy of "
                                        "it).");
}

PyTableBuilder make_table_builder(Args& args) {
  return make(args);
}

}  // namespace vorla_rs
