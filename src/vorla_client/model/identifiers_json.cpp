/*
 * Writes and reads join modes by name, and column references as one string or a pair.
 */
#include "vorla_client/model/identifiers_json.hpp"

namespace vorla_client {

template <json::Writer W>
void write_json(W& w, JoinMode mode) {
  w.unit_variant("JoinMode", static_cast<std::uint32_t>(mode), join_mode_name(mode));
}

Result<JoinMode> read_json(json::ValueRef v, json::Is<JoinMode>) {
  return json::read_unit_enum<JoinMode>(v, kJoinModeNames);
}

template <json::Writer W>
void write_json(W& w, const ValueNodeRef& ref) {
  // Node "a" with column "b" gives ["a","b"]; "b" with "b" gives "b". An empty node also gives
  // just "b", which reads back with both names set to "b".
  if (ref.node.text() == ref.column.text() || ref.node.empty()) {
    w.text(ref.column.text());
    return;
  }
  w.begin_array(2);
  w.text(ref.node.text());
  w.text(ref.column.text());
  w.end_array();
}

Result<ValueNodeRef> read_json(json::ValueRef v, json::Is<ValueNodeRef>) {
  if (v.is_string()) return ValueNodeRef(v.as_string());
  if (v.is_array()) {
    // Checked before the iterator is used, so both elements exist. Another size or a non-string
    // element falls through to the common error.
    if (v.size() == 2) {
      auto items = v.elements().begin();
      const json::ValueRef node = *items;
      const json::ValueRef column = *++items;
      if (node.is_string() && column.is_string()) {
        return ValueNodeRef(NodeName(node.as_string()), ColumnName(column.as_string()));
      }
    }
  }
  // Both shapes failed; which attempt failed how is not reported.
  return Error{"data did not match any variant of untagged enum Raw"};
}


VORLA_JSON_FOR_EACH_WRITER(write_json, JoinMode);
VORLA_JSON_FOR_EACH_WRITER(write_json, const ValueNodeRef&);
}  // namespace vorla_client
