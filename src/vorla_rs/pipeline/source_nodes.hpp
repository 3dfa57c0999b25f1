// Source columns: the Python class `SourceNode` with its two variant classes
// `SourceNode.SqlNode` / `SourceNode.HttpNode` (Python names
// "SourceNode_SqlNode" / "SourceNode_HttpNode"), their payload classes
// `SqlValueNode` and `HttpValueNode`, and the module functions `sql_column`
// and `http_column` that make them. All of them are immutable.
//
//   SourceColumn c = bind::From<PySourceNode>::convert(obj).source;  // 'SourceNode' TypeError
//   vorla_client::Node node = source_column_node(c);
#pragma once

#include <string>
#include <variant>

#include "vorla_client/graph/node.hpp"
#include "vorla_client/graph/source_nodes.hpp"
#include "vorla_rs/bind/kit.hpp"

namespace vorla_rs {

// One source column: its name and its node settings, whose column
// name equals the name.
struct SqlSource {
  std::string name;
  vorla_client::SqlValueNode spec;
};
struct HttpSource {
  std::string name;
  vorla_client::HttpValueNode spec;
};
using SourceColumn = std::variant<SqlSource, HttpSource>;

// The base class; instances are always of one of the two variant classes,
// whose payloads add nothing to it.
struct PySourceNode {
  SourceColumn source;
  static bind::ClassDef<PySourceNode> describe();
};
struct PySourceNodeSql : PySourceNode {
  static bind::ClassDef<PySourceNodeSql> describe();
};
struct PySourceNodeHttp : PySourceNode {
  static bind::ClassDef<PySourceNodeHttp> describe();
};

// The opaque payload classes behind `_0`.
struct PySqlValueNode {
  SqlSource value;
  static bind::ClassDef<PySqlValueNode> describe();
};
struct PyHttpValueNode {
  HttpSource value;
  static bind::ClassDef<PyHttpValueNode> describe();
};

// The source-column node of the pipeline: named by the column's name.
vorla_client::Node source_column_node(const SourceColumn& column);
const std::string& source_column_name(const SourceColumn& column);

// Module step: `SourceNode`, with its class attributes SqlNode and HttpNode.
void add_source_node_class(bind::Module& m);

extern const bind::FunctionDef kSqlColumn;
extern const bind::FunctionDef kHttpColumn;

}  // namespace vorla_rs
