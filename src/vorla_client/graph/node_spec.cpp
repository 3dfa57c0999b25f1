/*
 * Compares generic specs by what they write, and maps a spec to its type text or to a
 * source-column view.
 */
#include "vorla_client/graph/node_spec.hpp"

#include <optional>
#include <string>

#include "vorla_client/json/writer.hpp"

namespace vorla_client {
namespace {

// None when the write fails.
std::optional<std::string> written_fields(const GenericNodeSpec& spec) {
  std::string text;
  json::CompactWriter out(text);
  out.begin_object(1);
  if (!spec.write_fields(out)) return std::nullopt;
  out.finish();  // the object is left open
  return text;
}

}  // namespace

// The texts are compared byte for byte, so the order in which members are written counts. A failed
// write equals only another failed write under the same type name.
bool operator==(const GenericSpec& a, const GenericSpec& b) {
  return a->type_name() == b->type_name() && written_fields(*a) == written_fields(*b);
}

std::string_view type_name(const NodeSpec& spec) {
  // Generic specs are handled first because their index, 10, lies past the table's end; a Join,
  // index 4, reads "Join" from it.
  if (const auto* generic = std::get_if<GenericSpec>(&spec)) return (*generic)->type_name();
  return kBuiltinTypeNames[spec.index()];
}

std::optional<SourceColumnNodeSpec> as_source_column(NodeSpec& spec) {
  if (auto* s = std::get_if<SqlValueNode>(&spec)) return SourceColumnNodeSpec(s);
  if (auto* s = std::get_if<GraphQlArrayParam>(&spec)) return SourceColumnNodeSpec(s);
  if (auto* s = std::get_if<HttpValueNode>(&spec)) return SourceColumnNodeSpec(s);
  return std::nullopt;
}

}  // namespace vorla_client
