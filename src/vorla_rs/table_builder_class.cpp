// The Python class `TableBuilder`, put together from the table operations
// and output of pipeline/ and the `execute` method of execute/; it lives
// above both so that neither folder includes the other's way up.
#include <vector>

#include "vorla_rs/execute/execute.hpp"
#include "vorla_rs/pipeline/table_builder.hpp"
#include "vorla_rs/pipeline/table_ops_impl.hpp"

namespace vorla_rs {

bind::ClassDef<PyTableBuilder> PyTableBuilder::describe() {
  static const std::vector<bind::MethodDef> methods = with_table_operations(
      table_operation_methods<PyTableBuilder>(),
      {build_json_method(), execute_method(), union_method()});
  return {"TableBuilder",
          "TableBuilder(source_nodes)\n--\n\n"
          "Builds a pipeline from a list of source columns (sql_column(), http_column()); "
          "the table operations change it in place and return the same object.",
          &make_table_builder,
          methods};
}

}  // namespace vorla_rs
