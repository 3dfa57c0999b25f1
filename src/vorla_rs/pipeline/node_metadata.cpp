/*
 * Gives Python a mutable wrapper around NodeMetadata, with a constructor, two properties and a
 * repr that all work on the same two optional fields. An unset field is None in Python, so the
 * flag has three states: true, false and not set.
 */
#include "vorla_rs/pipeline/node_metadata.hpp"

#include <optional>
#include <string>
#include <utility>

namespace vorla_rs {
namespace {

using bind::Args;
using bind::Ref;
using bind::Self;

// The positions follow the signature text in describe: the flag is argument 0 and the source is
// argument 1.
PyNodeMetadata make(Args& a) {
  PyNodeMetadata m;
  m.metadata.exclude_from_output = a.get<std::optional<bool>>(0);
  m.metadata.source = a.get<std::optional<std::string>>(1);
  return m;
}

// The source between single quotes as it is (no escaping), the flag in lower case.
Ref repr(Self<PyNodeMetadata> self) {
  const vorla_client::NodeMetadata& m = self->metadata;
  std::string text = "NodeMetadata(exclude_from_output=";
  // The outer test asks whether the flag is set, the inner one for its value; a flag set to false
  // must not read as None.
  text += m.exclude_from_output ? (*m.exclude_from_output ? "true" : "false") : "None";
  text += ", source=";
  text += m.source ? "'" + *m.source + "'" : "None";
  text += ")";
  return bind::to_py(text);
}

Ref get_source(Self<PyNodeMetadata> self) {
  return bind::to_py(self->metadata.source);
}
// None arrives as an empty optional and clears the source; an empty string is a set value and
// stays distinct from None.
void set_source(Self<PyNodeMetadata> self, std::optional<std::string> value) {
  self->metadata.source = std::move(value);
}
Ref get_exclude_from_output(Self<PyNodeMetadata> self) {
  return bind::to_py(self->metadata.exclude_from_output);
}
void set_exclude_from_output(Self<PyNodeMetadata> self, std::optional<bool> value) {
  self->metadata.exclude_from_output = value;
}

}  // namespace

bind::ClassDef<PyNodeMetadata> PyNodeMetadata::describe() {
  static const bind::PropertyDef properties[] = {
      bind::property<&get_source, &set_source>(
          "source",
          "Get the source of this node.\n\n"
          "Returns:\n    Optional[str]: where the node came from, or None when not set."),
      bind::property<&get_exclude_from_output, &set_exclude_from_output>(
          "exclude_from_output",
          "Get the exclude_from_output flag.\n\n"
          "Returns:\n    Optional[bool]: whether the node's column is left out of the final\n"
          "    output, or None when not set."),
  };
  // Only the repr is stated as a slot, and the empty braces below stand for the absent method
  // list.
  static const PyType_Slot slots[] = {bind::slot<Py_tp_repr, &repr>()};
  return {"NodeMetadata",
          "NodeMetadata(exclude_from_output=None, source=None)\n--\n\n"
          "Metadata of a node of the calculation graph.\n\n"
          "Args:\n"
          "    exclude_from_output: when true, the node's column is kept out of the final\n"
          "        output (typically internal join columns of local nodes).\n"
          "    source: where the node came from, for example \"user\", \"local_nodes\" or\n"
          "        \"system\".\n\n"
          "The engine mostly sets this metadata itself; users rarely need to set it.",
          &make,
          {},
          properties,
          slots};
}

}  // namespace vorla_rs
