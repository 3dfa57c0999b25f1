// The function templates behind `table_operation_methods<T>()` (see
// table_ops.hpp). Include only in the file that describes a class offering
// the surface.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vorla_client/model/builders.hpp"
#include "vorla_rs/expressions/enums.hpp"
#include "vorla_rs/expressions/expressions.hpp"
#include "vorla_rs/expressions/model_make.hpp"
#include "vorla_rs/pipeline/aggregations.hpp"
#include "vorla_rs/pipeline/breakdown_builder.hpp"
#include "vorla_rs/pipeline/contexts.hpp"
#include "vorla_rs/pipeline/sorting.hpp"
#include "vorla_rs/pipeline/table_ops.hpp"
#include "vorla_rs/pipeline/unpivot_builder.hpp"

namespace vorla_rs {

// An argument kept as a strong reference, read later (after the other
// arguments, or after Python code may have changed the container it came from).
struct HeldObject {
  // Keeps the item alive on its own count, so a pointer taken from it stays valid even if the list
  // or tuple it came from is changed meanwhile.
  bind::Ref object;
};

}  // namespace vorla_rs

namespace vorla_rs::bind {
template <>
struct From<HeldObject> {
  // Takes an object of whatever type and checks nothing, so the type test falls to the code that
  // reads it later, as `select` does for the first half of its pairs.
  static HeldObject convert(PyObject* o) { return {Ref::borrow(o)}; }
};
}  // namespace vorla_rs::bind

namespace vorla_rs::table_ops {

using bind::Args;
using bind::Ref;
using bind::Self;
using vorla_client::Condition;
using vorla_client::Expression;
using vorla_client::JoinKey;
using vorla_client::TableOperation;

using TextPairs = std::vector<std::pair<std::string, std::string>>;

// A str alone or a list of str, else TypeError `message` (both conversion
// errors discarded).
inline std::vector<std::string> one_or_many_texts(PyObject* o, const char* message) {
  // The str test comes first, so "region" gives the single text "region" and is not tried as a
  // sequence. This conversion stands outside the try, so its own error reaches the caller
  // unchanged instead of becoming `message`.
  if (PyUnicode_Check(o)) return {bind::From<std::string>::convert(o)};
  // One bad item fails the whole conversion, so [“a”, 1] ends with the same TypeError as a value
  // that is no list at all.
  try {
    return bind::From<std::vector<std::string>>::convert(o);
  } catch (const bind::Error&) {
  } catch (const bind::PythonError&) {
  }
  // Reached only by falling out of one of the empty handlers above, since both successful paths
  // have returned.
  throw bind::TypeError(message);
}

// Adds the operation at the end of the open table's list, so operations stand in call order: sort,
// then limit(10), leaves a Sort followed by a Limit. It writes to the list directly, without a
// builder method in between, so callers must have finished converting their arguments.
inline void append(dsl::TableBuilder& b, TableOperation::Variant op) {
  b.table.table_operations.push_back(TableOperation{std::move(op)});
}

// ---- reading the current table -------------------------------------------

template <class T>
Ref current_table_name(Self<T> self, Args&) {
  return bind::to_py(table_of(*self).name.text());
}

template <class T>
Ref list_current_columns(Self<T> self, Args&) {
  const std::vector<vorla_client::ValueNodeRef> outputs = table_of(*self).current_outputs();
  // PyList_New leaves its n slots null, so the list must not reach other code before the loop has
  // filled them. If a conversion throws halfway, `list` drops the partly filled list, whose
  // deallocation accepts null slots.
  Ref list = bind::check(PyList_New(static_cast<Py_ssize_t>(outputs.size())));
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // PyList_SET_ITEM steals the reference it is given, hence `release()`: without it the new str
    // would be counted down twice.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i),
                    bind::to_py(outputs[i].column.text()).release());
  }
  return list;
}

template <class T>
Ref set_table_name(Self<T> self, Args& a) {
  auto name = a.get<std::string>(0);
  table_of(*self).name = vorla_client::NodeName(name);
  // Returns the receiver itself rather than a new object, which lets Python calls be chained. The
  // other operations that change the table in place do the same.
  return self.ref();
}

// The name is converted before the builder is asked for, so a bad name is reported even on a
// finished branch.
template <class T>
Ref detach(Self<T> self, Args& a) {
  auto name = a.get<std::string>(0);
  dsl::TableBuilder& b = table_of(*self);
  // The builder is consumed by the call and its result assigned back to the same place, so the
  // Python object keeps its identity and other references to it see the detached pipeline.
  b = std::move(b).detach(vorla_client::NodeName(name));
  return self.ref();
}

// ---- rows and columns ----------------------------------------------------------

template <class T>
Ref filter(Self<T> self, Args& a) {
  // The expression becomes a condition before the receiver's builder is looked up, so an
  // expression refused here has not touched the table.
  Condition condition = mk::condition_of(a.get<Expression>(0));
  table_of(*self).filter_in_place(std::move(condition));
  return self.ref();
}

// One call appends one Sort holding all its keys. A second call appends another Sort and does not
// merge with or replace the first.
template <class T>
Ref sort(Self<T> self, Args& a) {
  std::vector<vorla_client::SortBy> keys = extract_sort_list(a[0]);
  append(table_of(*self), TableOperation::Sort{std::move(keys)});
  return self.ref();
}

// The count is unsigned 32-bit, so its range is 0 to 4294967295. `Limit` takes the offset first
// and the row count second: limit(10) appends {nullopt, 10}.
template <class T>
Ref limit(Self<T> self, Args& a) {
  auto n = a.get<std::uint32_t>(0);
  append(table_of(*self), vorla_client::Limit{std::nullopt, n});
  return self.ref();
}

// Fills the other half of `Limit`: offset(20) appends {20, nullopt}. The value is signed 64-bit,
// unlike the row count, so it can go beyond the 32-bit range.
template <class T>
Ref offset(Self<T> self, Args& a) {
  auto n = a.get<std::int64_t>(0);
  append(table_of(*self), vorla_client::Limit{n, std::nullopt});
  return self.ref();
}

// Puts both halves into one operation: offset_limit(20, 10) appends a single {20, 10}, while
// offset(20) followed by limit(10) appends two operations, {20, nullopt} and {nullopt, 10}.
template <class T>
Ref offset_limit(Self<T> self, Args& a) {
  auto skip = a.get<std::int64_t>(0);
  auto n = a.get<std::uint32_t>(1);
  append(table_of(*self), vorla_client::Limit{skip, n});
  return self.ref();
}

template <class T>
Ref with_row_number(Self<T> self, Args& a) {
  auto name = a.get<std::string>(0);
  // A missing start is passed on as nullopt; the default of 0 is not filled in here.
  auto start = a.get<std::optional<std::uint32_t>>(1);
  append(table_of(*self), vorla_client::WithRowNumber{vorla_client::ColumnName(name), start});
  return self.ref();
}

// Wraps its one column in a list of one, because the builder's operation works on several columns
// at a time. Both arguments are converted before the list is built.
template <class T>
Ref with_column(Self<T> self, Args& a) {
  auto name = a.get<std::string>(0);
  auto expression = a.get<Expression>(1);
  std::vector<dsl::NamedColumn> columns;
  columns.emplace_back(std::move(name), std::move(expression));
  table_of(*self).with_columns_in_place(std::move(columns));
  return self.ref();
}

// Works in two passes: the pairs are first read with their items only held, then each item is
// resolved to an expression. The builder is looked up after the last item, so a bad item late in
// the list leaves the table unchanged.
template <class T>
Ref select(Self<T> self, Args& a) {
  auto pairs = a.get<std::vector<std::pair<HeldObject, std::string>>>(0);
  std::vector<std::pair<Expression, std::string>> items;
  items.reserve(pairs.size());
  for (auto& [item, alias] : pairs) {
    PyObject* o = item.object.get();
    // An Expression is tried first, then a str, which stands for a column: ("price", "p") becomes
    // col("price") under the alias "p".
    if (ExprRef e = expression_node_or_null(o)) {
      items.emplace_back(materialize(*e), std::move(alias));
    } else if (PyUnicode_Check(o)) {
      // The text is read as a view that does not own its characters; `item` still holds the str
      // while `col` uses them.
      items.emplace_back(vorla_client::dsl::col(bind::From<std::string_view>::convert(o)),
                         std::move(alias));
    } else {
      // The items gathered so far are locals and are dropped with the throw.
      throw bind::TypeError("select() expects tuples of (Expression or str, str)");
    }
  }
  table_of(*self).select_as_in_place(std::move(items));
  return self.ref();
}

// Names only, without aliases or expressions; `select` is the form that takes those.
template <class T>
Ref select_columns(Self<T> self, Args& a) {
  auto columns = a.get<std::vector<std::string>>(0);
  table_of(*self).select_in_place(columns);
  return self.ref();
}

// Sends its single pair down the same builder path as `rename_multiple`, so both share one set of
// rules.
template <class T>
Ref rename(Self<T> self, Args& a) {
  auto old_name = a.get<std::string>(0);
  auto new_name = a.get<std::string>(1);
  table_of(*self).rename_in_place({{std::move(old_name), std::move(new_name)}});
  return self.ref();
}

template <class T>
Ref rename_multiple(Self<T> self, Args& a) {
  auto pairs = a.get<TextPairs>(0);
  // The pairs go over in one call, not in a loop. Applied one by one, ("a", "b") and ("b", "c")
  // would carry column a on to c.
  table_of(*self).rename_in_place(pairs);
  return self.ref();
}

// Accepts "a" as well as ["a", "b"]; both reach the builder as a list of names.
template <class T>
Ref drop(Self<T> self, Args& a) {
  std::vector<std::string> columns =
      one_or_many_texts(a[0], "drop 'columns' parameter must be a string or list of strings");
  table_of(*self).drop_many_in_place(columns);
  return self.ref();
}

// ---- joins and grouping -----------------------------------------------------------

// The other builder of a join, borrowed shared for the whole call, so that
// Python code run by later conversions cannot change it.
template <class T>
struct OtherTable {
  // Takes the shared borrow at construction, before the remaining arguments are read. The receiver
  // is already borrowed exclusively through its method table line, so passing the same object as
  // its own other table conflicts here.
  explicit OtherTable(Self<T> o) : self(o), borrow(o.head(), bind::Borrow::Shared) {}
  // A copy of its builder; a finished branch refuses.
  dsl::TableBuilder copy() const { return table_of(*self); }
  // Declared before `borrow`, and members are destroyed in reverse order, so the borrow is given
  // back while `self` still exists.
  Self<T> self;
  bind::BorrowGuard borrow;
};

// The right operand must be of the receiver's own class T, so a fork branch joins with a fork
// branch and not with a TableBuilder. Its builder is copied and the copy moved into the join, so
// the right object keeps its pipeline.
template <class T>
Ref join(Self<T> self, Args& a) {
  OtherTable<T> right(a.get<Self<T>>(0));
  vorla_client::JoinMode mode = extract_join_mode(a[1]);
  auto join_on = a.get<std::vector<JoinKey>>(2);
  auto suffix = a.get<std::optional<std::string>>(3);
  // Copied after the last conversion but before the receiver's builder is asked for. Argument
  // errors therefore come first, then a finished right table, then a finished receiver.
  dsl::TableBuilder right_builder = right.copy();
  table_of(*self).join_in_place(std::move(right_builder), mode, std::move(join_on),
                                std::move(suffix));
  return self.ref();
}

// Follows the same order as `join`: borrow the other table, convert the rest, copy its builder,
// then look up the receiver's. The copy is what gets consumed, so `other` can be used again
// afterwards.
template <class T>
Ref with_columns_from(Self<T> self, Args& a) {
  OtherTable<T> other(a.get<Self<T>>(0));
  auto columns = a.get<std::vector<std::pair<std::string, Expression>>>(1);
  vorla_client::JoinMode mode = extract_join_mode(a[2]);
  auto join_on = a.get<std::vector<JoinKey>>(3);
  dsl::TableBuilder other_builder = other.copy();
  table_of(*self).with_columns_from_in_place(std::move(other_builder), std::move(columns), mode,
                                             std::move(join_on));
  return self.ref();
}

template <class T>
Ref group_by(Self<T> self, Args& a) {
  // When both arguments are bad, the error for the aggregations is the one raised.
  auto pairs = a.get<TextPairs>(1);  // read before `by`
  std::vector<std::string> by =
      one_or_many_texts(a[0], "group_by 'by' parameter must be a string or list of strings");
  vorla_client::GroupBy grouping;
  grouping.attributes.reserve(by.size());
  for (const std::string& key : by) grouping.attributes.emplace_back(key);
  // The aggregation names are parsed while the grouping is still a local, so a refused name leaves
  // the table as it was. For group_by("region", [("amount", "sum")]), `attributes` holds region
  // and the one pair is parsed into `value_nodes`.
  grouping.value_nodes = parse_group_by_aggregations(pairs);
  table_of(*self).group_by_in_place(std::move(grouping));
  return self.ref();
}

// ---- hand-offs to a context ------------------------------------------------------

template <class T>
Ref fork(Self<T> self, Args&) {
  // Passes a reference to the builder together with a link to the receiver, which the context's
  // union needs to write its result back. The message given here replaces the class's usual
  // `kFinished` text.
  return open_fork(table_of(*self, "Fork context is in an invalid state. Inner table is missing"),
                   ParentLink::to(self));
}

template <class T>
Ref partition(Self<T> self, Args&) {
  // Same arrangement as `fork`, with a partition context and its own message.
  return open_partition(
      table_of(*self, "Partition context is in an invalid state. Inner table is missing"),
      ParentLink::to(self));
}

// ---- hand-offs to a one-shot builder ---------------------------------------------

// Every argument is read before the pipeline moves: the plain conversions,
// then (after a finished branch refuses) the aggregation names and level
// operations.
template <class T>
Ref breakdown(Self<T> self, Args& a) {
  BreakdownArguments raw = BreakdownArguments::read(a);
  // Called for its check alone, with the result discarded: a finished branch must raise here,
  // before `parse` can report a bad aggregation name.
  table_of(*self);
  BreakdownParts parts = std::move(raw).parse();
  // The builder is looked up again once parsing has succeeded, so a failed parse leaves the
  // pipeline with the receiver.
  return open_breakdown(table_of(*self), std::move(parts));
}

// Passes no parent link, unlike `fork` and `partition`, because the result comes out as a new
// TableBuilder instead of being written back.
template <class T>
Ref unpivot_builder(Self<T> self, Args&) {
  return open_unpivot(table_of(*self));
}

// ---- the table -------------------------------------------------------------------

template <class T>
std::span<const bind::MethodDef> surface_methods() {
  using bind::Borrow;
  using bind::method;
  // One array for each class T, built on the first call and kept until the program ends, which
  // keeps the returned span valid. The two readers borrow shared; the rest borrow exclusively,
  // including the hand-offs, since they take the pipeline from the receiver. A new operation needs
  // its entry here to become visible in Python, with the borrow that matches what it does.
  static const bind::MethodDef methods[] = {
      method<&current_table_name<T>>("current_table_name",
                                     "current_table_name($self)\n--\n\n"
                                     "The name of the current table.",
                                     Borrow::Shared),
      method<&list_current_columns<T>>("list_current_columns",
                                       "list_current_columns($self)\n--\n\n"
                                       "The output column names of the current table, in order.",
                                       Borrow::Shared),
      method<&set_table_name<T>>("set_table_name",
                                 "set_table_name($self, name)\n--\n\n"
                                 "Rename the current table (the name is used verbatim).",
                                 Borrow::Exclusive),
      method<&detach<T>>("detach",
                         "detach($self, new_table_name)\n--\n\n"
                         "Restart the pipeline from the current table's output columns, in a "
                         "new table named new_table_name; everything built so far is dropped.",
                         Borrow::Exclusive),
      method<&filter<T>>("filter",
                         "filter($self, expr)\n--\n\n"
                         "Keep the rows for which the expression holds.",
                         Borrow::Exclusive),
      method<&sort<T>>("sort",
                       "sort($self, sort_by)\n--\n\n"
                       "Sort the rows. sort_by is a column name, an Expression, a dict "
                       "(column_name/column/col or expression/by/expr, sort_direction/order/"
                       "direction, nulls_last) or an object with such attributes, or a list of "
                       "these.",
                       Borrow::Exclusive),
      method<&limit<T>>("limit",
                        "limit($self, limit)\n--\n\n"
                        "Keep at most limit rows.",
                        Borrow::Exclusive),
      method<&offset<T>>("offset",
                         "offset($self, offset)\n--\n\n"
                         "Skip the first offset rows.",
                         Borrow::Exclusive),
      method<&offset_limit<T>>("offset_limit",
                               "offset_limit($self, offset, limit)\n--\n\n"
                               "Skip offset rows, then keep at most limit rows.",
                               Borrow::Exclusive),
      method<&with_row_number<T>>("with_row_number",
                                  "with_row_number($self, column_name, offset=None)\n--\n\n"
                                  "Add a column holding the row number, starting at offset "
                                  "(0 when None).",
                                  Borrow::Exclusive),
      method<&with_column<T>>("with_column",
                              "with_column($self, column_name, expression)\n--\n\n"
                              "Add or replace a column computed by the expression.",
                              Borrow::Exclusive),
      method<&select<T>>("select",
                         "select($self, selections)\n--\n\n"
                         "Keep exactly the given columns: a list of (Expression or column name, "
                         "alias) pairs.",
                         Borrow::Exclusive),
      method<&select_columns<T>>("select_columns",
                                 "select_columns($self, columns)\n--\n\n"
                                 "Keep exactly the named columns, in the given order.",
                                 Borrow::Exclusive),
      method<&rename<T>>("rename",
                         "rename($self, old_name, new_name)\n--\n\n"
                         "Rename one column.",
                         Borrow::Exclusive),
      method<&rename_multiple<T>>("rename_multiple",
                                  "rename_multiple($self, rename_tuples)\n--\n\n"
                                  "Rename columns by (old name, new name) pairs, all at once.",
                                  Borrow::Exclusive),
      method<&drop<T>>("drop",
                       "drop($self, columns)\n--\n\n"
                       "Remove a column or a list of columns.",
                       Borrow::Exclusive),
      method<&join<T>>("join",
                       "join($self, right_table, join_mode, join_on, suffix)\n--\n\n"
                       "Join the current table with right_table's on the (left expression, "
                       "right expression) pairs of join_on; clashing right columns get suffix "
                       "(\"_right\" when None).",
                       Borrow::Exclusive),
      method<&with_columns_from<T>>(
          "with_columns_from",
          "with_columns_from($self, other, columns, join_mode, join_on)\n--\n\n"
          "Join other and keep this table's columns plus the (name, expression) pairs of "
          "columns, whose expressions use left_col() and right_col().",
          Borrow::Exclusive),
      method<&group_by<T>>("group_by",
                           "group_by($self, by, aggregations)\n--\n\n"
                           "Group by a column or a list of columns, with (column, aggregation) "
                           "pairs: sum, avg, median or unique.",
                           Borrow::Exclusive),
      method<&fork<T>>("fork",
                       "fork($self)\n--\n\n"
                       "Hand the pipeline to a new ForkContext, whose union() writes the "
                       "combined branches back into this object and returns it.",
                       Borrow::Exclusive),
      method<&partition<T>>("partition",
                            "partition($self)\n--\n\n"
                            "Hand the pipeline to a new PartitionContext, whose union() writes "
                            "the combined branches back into this object and returns it.",
                            Borrow::Exclusive),
      method<&breakdown<T>>(
          "breakdown",
          "breakdown($self, breakdown_name, grouping_keys, aggregations, filter=None, "
          "level_operations=None, node_id_separator=None)\n--\n\n"
          "Hand the pipeline to a new BreakdownBuilder: level k aggregates by the first k "
          "grouping keys, with (column, aggregation) pairs (sum, avg, median, unique), rows "
          "kept by filter, per-level sort/filter/limit operations and node ids joined by "
          "node_id_separator (\":\" when None). Its to_table_builder() gives the result as a "
          "new TableBuilder; this object keeps an empty placeholder pipeline.",
          Borrow::Exclusive),
      method<&unpivot_builder<T>>(
          "unpivot_builder",
          "unpivot_builder($self)\n--\n\n"
          "Hand the pipeline to a new UnpivotBuilder, whose into_table() gives the unpivoted "
          "pipeline as a new TableBuilder; this object keeps an empty placeholder pipeline.",
          Borrow::Exclusive),
  };
  // The span only points at the static array; `with_table_operations` copies the entries when a
  // class adds its own methods.
  return methods;
}

}  // namespace vorla_rs::table_ops

namespace vorla_rs {

// Defines the template that table_ops.hpp only declares. A file that calls it for a class needs
// this definition in view, or an instantiation for that class elsewhere, or the program will not
// link.
template <class T>
std::span<const bind::MethodDef> table_operation_methods() {
  return table_ops::surface_methods<T>();
}

}  // namespace vorla_rs
