/*
 * Turns a list of nodes into JSON text through one template walk, shared by the indented, the
 * compact and any caller-supplied writer. The walk writes each node's name, then its spec, then
 * its metadata if set; a generic spec writes its own members, a built-in one goes to
 * write_builtin_spec. Only a generic spec can return an error; it stops the walk with objects and
 * arrays still open, so each entry point settles what becomes of the partial text.
 */
#include "vorla_client/graph/node_list_writer.hpp"

#include <string>

#include "vorla_client/graph/spec_writers.hpp"
#include "vorla_client/json/writer.hpp"

namespace vorla_client {
namespace {

template <json::Writer W>
Result<void> write_spec(W& out, const NodeSpec& spec) {
  const auto* generic = std::get_if<GenericSpec>(&spec);
  if (!generic) {
    write_builtin_spec(out, spec);
    return {};
  }
  // Not zero, because "type" is written in any case; how many members write_fields adds is not
  // known here.
  out.begin_object(1);
  out.key("type"), out.text((*generic)->type_name());
  Result<void> fields = (*generic)->write_fields(out);
  if (!fields) return fields;
  out.end_object();
  return {};
}

template <json::Writer W>
void write_metadata(W& out, const NodeMetadata& metadata) {
  // A count of zero makes the writer close "{}" at once.
  out.begin_object((metadata.exclude_from_output ? 1 : 0) + (metadata.source ? 1 : 0));
  if (metadata.exclude_from_output) {
    out.key("exclude_from_output"), out.boolean(*metadata.exclude_from_output);
  }
  if (metadata.source) out.key("source"), out.text(*metadata.source);
  out.end_object();
}

}  // namespace

namespace {

// The node of a list's item, held or pointed to.
const Node& node_of(const Node& node) {
  return node;
}
// The pointer is dereferenced unchecked, so a list of pointers must hold no null.
const Node& node_of(const Node* node) {
  return *node;
}

template <json::Writer W, class Nodes>
Result<void> write_nodes(W& out, const Nodes& nodes) {
  out.begin_array(nodes.size());
  for (const auto& item : nodes) {
    const Node& node = node_of(item);
    // The count stays 3 for a node without metadata, although only two members follow; it must
    // just not be zero.
    out.begin_object(3);
    out.key("name"), out.text(node.name.text());
    out.key("spec");
    if (Result<void> spec = write_spec(out, node.spec); !spec) return spec;
    if (node.metadata) out.key("metadata"), write_metadata(out, *node.metadata);
    out.end_object();
  }
  out.end_array();
  return {};
}

template <class Nodes>
Result<void, PrettyError> write_pretty(json::TextBuffer& out, const Nodes& nodes) {
  out.clear();
  json::IndentedWriter writer(out, kMaxPrettyText);
  // The size limit arrives as an exception from inside the walk, a refusing generic kind as a
  // returned error. Both become a PrettyError, but only the first sets too_large. The limit of 1
  // << 29 appears in the message as 536870912.
  try {
    if (Result<void> written = write_nodes(writer, nodes); !written) {
      return PrettyError{std::move(written).error().message};
    }
    return {};
  } catch (const json::TextTooLarge& large) {
    return PrettyError{"JSON text too large: the indented node list passes " +
                           std::to_string(kMaxPrettyText) + " bytes at a nesting depth of " +
                           std::to_string(large.depth),
                       true};
  }
}

}  // namespace

Result<void> write_node_list(json::JsonWriter& out, const std::vector<Node>& nodes) {
  return write_nodes(out, nodes);
}

Result<void> write_node_list(json::JsonWriter& out, std::span<const Node* const> nodes) {
  return write_nodes(out, nodes);
}

Result<void, PrettyError> write_node_list_pretty(json::TextBuffer& out,
                                                 std::span<const Node* const> nodes) {
  return write_pretty(out, nodes);
}

Result<void, PrettyError> write_node_list_pretty(json::TextBuffer& out,
                                                 const std::vector<Node>& nodes) {
  return write_pretty(out, nodes);
}

Result<std::string> node_list_pretty(const std::vector<Node>& nodes) {
  std::string text;
  json::StringBuffer buffer(text);
  if (Result<void, PrettyError> written = write_node_list_pretty(buffer, nodes); !written) {
    return Error{std::move(written).error().message};
  }
  return text;
}

Result<void> append_node_list_compact(std::string& out, const std::vector<Node>& nodes) {
  const std::size_t start = out.size();
  // The lambda ends the writer's life before `out` is cut back. If `out` held 10 bytes and the
  // write fails after adding 25, the resize returns it to the first 10.
  Result<void> written = [&] {
    json::CompactWriter writer(out);
    return write_nodes(writer, nodes);
  }();
  if (!written) out.resize(start);
  return written;
}

}  // namespace vorla_client
