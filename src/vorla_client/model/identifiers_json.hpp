// JSON forms of identifiers (a bare string), `JoinMode` (its variant name)
// and `ValueNodeRef` (a string when node and column agree or the node is
// empty, else a [node, column] pair).
#pragma once

#include "vorla_client/json/read.hpp"
#include "vorla_client/json/writer.hpp"
#include "vorla_client/model/identifiers.hpp"

namespace vorla_client {

using vorla_base::Error;
using vorla_base::Result;

template <json::Writer W, class Tag>
void write_json(W& w, const Identifier<Tag>& id) {
  w.text(id.text());
}

template <class Tag>
Result<Identifier<Tag>> read_json(json::ValueRef v, json::Is<Identifier<Tag>>) {
  if (!v.is_string()) return json::invalid_type(json::describe(v), json::expected::kString);
  return Identifier<Tag>(v.as_string());
}

template <json::Writer W>
void write_json(W& w, JoinMode mode);
Result<JoinMode> read_json(json::ValueRef v, json::Is<JoinMode>);

template <json::Writer W>
void write_json(W& w, const ValueNodeRef& ref);
// A string s (node and column s) or an array of exactly two strings.
Result<ValueNodeRef> read_json(json::ValueRef v, json::Is<ValueNodeRef>);

}  // namespace vorla_client
