/*
 * Gathers the settings of one unpivot in a native struct that a Python object owns, then turns
 * them into a new table builder. open_unpivot starts the path by moving the pipeline into fresh
 * settings. The chainable methods then fill in names, retained columns and mappings, and
 * into_table ends it by moving everything out. They share one optional, reached through open(),
 * whose being empty is the sole mark that the object is used up.
 */
#include "vorla_rs/pipeline/unpivot_builder.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vorla_rs/expressions/enums.hpp"
#include "vorla_rs/pipeline/table_builder.hpp"

namespace vorla_rs {

using bind::Args;
using bind::Ref;
using bind::Self;
using vorla_client::ColumnName;
using vorla_client::ValueNodeRef;
using vorla_client::dsl::UnPivotBuilder;

Ref open_unpivot(dsl::TableBuilder& slot) {
  UnPivotBuilder settings;
  settings.builder = dsl::take_table_builder(slot);
  // The optional is engaged from the start, so open() succeeds on the new object until
  // into_table() empties it.
  return bind::Class<PyUnpivotBuilder>::create(PyUnpivotBuilder{std::move(settings)});
}

namespace {

// Gives a reference into the object's own optional, so writes through it persist between Python
// calls. The reference is good only until into_table() resets that optional, so don't keep it past
// that.
UnPivotBuilder& open(Self<PyUnpivotBuilder> self) {
  if (!self->settings) throw bind::RuntimeError("UnpivotBuilder already consumed");
  return *self->settings;
}

// Yields one reference per name, in the given order and with duplicates kept; an empty list gives
// an empty vector.
std::vector<ValueNodeRef> references(const std::vector<std::string>& columns) {
  std::vector<ValueNodeRef> refs;
  refs.reserve(columns.size());
  for (const std::string& c : columns) refs.emplace_back(c);
  return refs;
}

// with_index_name and its three siblings: one optional column name each.
template <std::optional<ColumnName> UnPivotBuilder::*Field>
Ref set_name(Self<PyUnpivotBuilder> self, Args& a) {
  auto column = a.get<std::string>(0);
  // Field selects the member at compile time. Assignment replaces an earlier name, so after calls
  // with "i" and then "j" only "j" remains.
  open(self).*Field = ColumnName(column);
  return self.ref();
}

Ref add_retained_column(Self<PyUnpivotBuilder> self, Args& a) {
  auto column = a.get<std::string>(0);
  open(self).retained_columns.emplace_back(column);
  return self.ref();
}

Ref add_retained_columns(Self<PyUnpivotBuilder> self, Args& a) {
  std::vector<ValueNodeRef> refs = references(a.get<std::vector<std::string>>(0));
  // Looked up even when the list is empty, so an empty list on a consumed builder still raises
  // instead of passing as a no-op.
  std::vector<ValueNodeRef>& retained = open(self).retained_columns;
  // Appends without removing duplicates: with [a] retained, passing [b, a] gives [a, b, a].
  retained.insert(retained.end(), std::make_move_iterator(refs.begin()),
                  std::make_move_iterator(refs.end()));
  return self.ref();
}

Ref add_column_mapping(Self<PyUnpivotBuilder> self, Args& a) {
  auto source = a.get<std::string>(0);
  auto target = a.get<std::string>(1);
  // Mappings add up in call order, and an earlier one with the same source or target stays.
  open(self).column_mappings.push_back({ValueNodeRef(source), ColumnName(target)});
  return self.ref();
}

Ref add_column_mapping_by_type(Self<PyUnpivotBuilder> self, Args& a) {
  std::vector<ValueNodeRef> sources = references(a.get<std::vector<std::string>>(0));
  // Takes the raw argument because the type may be given as a DataType or as its name. Named
  // locals also fix the order in which arguments are converted: sources, type, target.
  vorla_client::DataType type = extract_data_type(a[1]);
  auto target = a.get<std::string>(2);
  // The whole source list becomes a single entry: sources [a, b] add one mapping here, while two
  // add_column_mapping calls add two. Both kinds share column_mappings, so their relative order is
  // kept.
  open(self).column_mappings.push_back(
      {vorla_client::ByDataType{type, std::move(sources)}, ColumnName(target)});
  return self.ref();
}

Ref into_table(Self<PyUnpivotBuilder> self, Args&) {
  // Moving out of an optional leaves it engaged with a moved-from value, so the reset that follows
  // is what makes later calls raise. It comes before the conversion, so the builder counts as
  // consumed even if into_table() throws.
  UnPivotBuilder settings = std::move(open(self));
  self->settings.reset();
  return wrap_table_builder(std::move(settings).into_table());
}

}  // namespace

bind::ClassDef<PyUnpivotBuilder> PyUnpivotBuilder::describe() {
  using bind::Borrow;
  using bind::method;
  // Static, so the table is built on the first call and outlives it. Each entry asks for an
  // exclusive borrow because each method changes or empties the settings.
  static const bind::MethodDef methods[] = {
      method<&set_name<&UnPivotBuilder::index_name>>(
          "with_index_name",
          "with_index_name($self, column)\n--\n\n"
          "Name the index column that enumerates the produced rows.",
          Borrow::Exclusive),
      method<&set_name<&UnPivotBuilder::attribute_index_name>>(
          "with_attribute_index_name",
          "with_attribute_index_name($self, column)\n--\n\n"
          "Name the index column that enumerates the mapped attribute.",
          Borrow::Exclusive),
      method<&set_name<&UnPivotBuilder::write_unpivoted_column_name>>(
          "with_write_unpivoted_column_name",
          "with_write_unpivoted_column_name($self, column)\n--\n\n"
          "Name the column that receives the name of the source column each row came from.",
          Borrow::Exclusive),
      method<&set_name<&UnPivotBuilder::write_unpivoted_column_type>>(
          "with_write_unpivoted_column_type",
          "with_write_unpivoted_column_type($self, column)\n--\n\n"
          "Name the column that receives the data type of the source column each row came "
          "from.",
          Borrow::Exclusive),
      method<&add_retained_column>("add_retained_column",
                                   "add_retained_column($self, column)\n--\n\n"
                                   "Keep a column unchanged, repeated on every produced row.",
                                   Borrow::Exclusive),
      method<&add_retained_columns>("add_retained_columns",
                                    "add_retained_columns($self, columns)\n--\n\n"
                                    "Keep a list of columns unchanged, repeated on every "
                                    "produced row.",
                                    Borrow::Exclusive),
      method<&add_column_mapping>("add_column_mapping",
                                  "add_column_mapping($self, source_column, target_column)\n--\n\n"
                                  "Unpivot source_column into target_column.",
                                  Borrow::Exclusive),
      method<&add_column_mapping_by_type>(
          "add_column_mapping_by_type",
          "add_column_mapping_by_type($self, source_columns, data_type, target_column)\n--\n\n"
          "Unpivot those of source_columns whose type is data_type (a DataType or its name) "
          "into target_column.",
          Borrow::Exclusive),
      method<&into_table>("into_table",
                          "into_table($self)\n--\n\n"
                          "Append the unpivot to the pipeline and hand it out as a new "
                          "TableBuilder over the unpivoted columns. The builder is consumed.",
                          Borrow::Exclusive),
  };
  // The null sits where TableBuilder's description passes its constructor function; instances of
  // this class come from open_unpivot instead.
  return {"UnpivotBuilder",
          "Collects the settings of one unpivot (wide to long). Made by unpivot_builder() of "
          "a TableBuilder or a branch; finished by into_table().",
          nullptr, methods};
}

}  // namespace vorla_rs
