#include "vorla_client/graph/node_list_reader.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "vorla_client/graph/generic_registry.hpp"
#include "vorla_client/graph/spec_readers.hpp"
#include "vorla_client/json/read.hpp"
#include "vorla_client/json/text_reader.hpp"

namespace vorla_client {
namespace {

using json::Token;

// The first error, with its position; thrown inside the reader and caught
// once by read_node_list.
struct Failure {
  std::string message;
};

class NodeListReader {
 public:
  explicit NodeListReader(std::string_view text) : text_(text), in_(text) {}

  std::vector<Node> read_list() {
    Token t = next();
    if (t != Token::BeginArray) fail_invalid_type(t, "a sequence");
    std::vector<Node> nodes;
    while ((t = next()) != Token::EndArray) nodes.push_back(read_node(t));
    next();  // End, or the reader's "trailing characters"
    return nodes;
  }

 private:
  // The next token; a syntax error ends the reading with the reader's text.
  Token next() {
    Token t = in_.next();
    if (t == Token::Error) throw Failure{in_.located_error()};
    return t;
  }

  // An error about what was just read, at the reader's position.
  [[noreturn]] void fail(const Error& error) { throw Failure{in_.locate(error.message)}; }

  // The value starting with `t` is not of the expected kind. Arrays and
  // objects are named without being read.
  [[noreturn]] void fail_invalid_type(Token t, std::string_view expected) {
    std::string found;
    switch (t) {
      case Token::BeginArray:
        found = "sequence";
        break;
      case Token::BeginObject:
        found = "map";
        break;
      case Token::True:
      case Token::False:
        found = json::describe_bool(t == Token::True);
        break;
      case Token::Unsigned:
        found = json::describe_unsigned(in_.unsigned_value());
        break;
      case Token::Negative:
        found = json::describe_negative(in_.negative_value());
        break;
      case Token::Double:
        found = json::describe_double(in_.double_value());
        break;
      case Token::String:
        found = json::describe_string(in_.string());
        break;
      default:
        found = "null";
    }
    fail(json::invalid_type(found, expected));
  }

  // Reads past the value that starts with `t`.
  void skip(Token t) {
    if ((t == Token::BeginArray || t == Token::BeginObject) && !in_.skip_container()) {
      throw Failure{in_.located_error()};
    }
  }

  std::string read_string(Token t) {
    if (t != Token::String) fail_invalid_type(t, "a string");
    return std::string(in_.string());
  }

  void read_priv(Token t) {
    if (t != Token::Null) fail_invalid_type(t, "unit");
  }

  // The spec is read whole (its syntax errors first), then judged; an
  // array or object by the spec reader, from a document of its text. The
  // document reader reads the spec's text once; where it refuses, the pull
  // reader (which accepts the same texts within the same depth) names the
  // fault.
  NodeSpec read_spec(Token t) {
    if (t != Token::BeginObject && t != Token::BeginArray) fail_invalid_type(t, "a map");
    const std::size_t start = in_.offset() - 1;
    // The levels the pull reader has open around the spec count too.
    const std::size_t room = json::TextReader::kMaxDepth - (in_.depth() - 1);
    std::size_t length = 0;
    if (spec_.read_leading(text_.substr(start), room, length)) {
      in_.close_container_at(start + length);
    } else {
      skip(t);
      throw Failure{"invalid JSON text"};  // not met: both readers accept the same
    }
    Result<NodeSpec> spec = read_node_spec(spec_.root());
    if (!spec) fail(spec.error());
    return std::move(spec).value();
  }

  Node read_node(Token t) {
    if (t == Token::BeginObject) return read_node_object();
    if (t == Token::BeginArray) return read_node_array();
    fail_invalid_type(t, "struct Node");
  }

  Node read_node_object() {
    std::optional<std::string> name;
    std::optional<NodeSpec> spec;
    std::optional<NodeMetadata> metadata;
    bool has_metadata = false, has_priv = false;
    for (Token t = next(); t != Token::EndObject; t = next()) {
      const std::string_view key = in_.string();
      if (key == "name") {
        if (name) fail(json::duplicate_field("name"));
        name = read_string(next());
      } else if (key == "spec") {
        if (spec) fail(json::duplicate_field("spec"));
        spec = read_spec(next());
      } else if (key == "metadata") {
        if (has_metadata) fail(json::duplicate_field("metadata"));
        metadata = read_metadata(next());
        has_metadata = true;
      } else if (key == "_priv") {
        if (has_priv) fail(json::duplicate_field("_priv"));
        read_priv(next());
        has_priv = true;
      } else {
        skip(next());
      }
    }
    if (!name) fail(json::missing_field("name"));
    if (!spec) fail(json::missing_field("spec"));
    return Node{NodeName(*name), std::move(*spec), std::move(metadata)};
  }

  // [name, spec, metadata?, _priv?]
  Node read_node_array() {
    static constexpr std::string_view kShort = "struct Node with 4 elements";
    Token t = next();
    if (t == Token::EndArray) fail(json::invalid_length(0, kShort));
    std::string name = read_string(t);
    if ((t = next()) == Token::EndArray) fail(json::invalid_length(1, kShort));
    Node node{NodeName(name), read_spec(t), std::nullopt};
    if ((t = next()) == Token::EndArray) return node;
    node.metadata = read_metadata(t);
    if ((t = next()) == Token::EndArray) return node;
    read_priv(t);
    if ((t = next()) != Token::EndArray) fail(Error{"trailing characters"});
    return node;
  }

  std::optional<bool> read_optional_bool(Token t) {
    if (t == Token::Null) return std::nullopt;
    if (t == Token::True || t == Token::False) return t == Token::True;
    fail_invalid_type(t, "a boolean");
  }

  std::optional<std::string> read_optional_string(Token t) {
    if (t == Token::Null) return std::nullopt;
    return read_string(t);
  }

  std::optional<NodeMetadata> read_metadata(Token t) {
    if (t == Token::Null) return std::nullopt;
    if (t == Token::BeginObject) return read_metadata_object();
    if (t == Token::BeginArray) return read_metadata_array();
    fail_invalid_type(t, "struct NodeMetadata");
  }

  NodeMetadata read_metadata_object() {
    NodeMetadata out;
    bool has_exclude = false, has_source = false;
    for (Token t = next(); t != Token::EndObject; t = next()) {
      const std::string_view key = in_.string();
      if (key == "exclude_from_output") {
        if (has_exclude) fail(json::duplicate_field("exclude_from_output"));
        out.exclude_from_output = read_optional_bool(next());
        has_exclude = true;
      } else if (key == "source") {
        if (has_source) fail(json::duplicate_field("source"));
        out.source = read_optional_string(next());
        has_source = true;
      } else {
        skip(next());
      }
    }
    return out;
  }

  // [exclude_from_output?, source?]
  NodeMetadata read_metadata_array() {
    NodeMetadata out;
    Token t = next();
    if (t == Token::EndArray) return out;
    out.exclude_from_output = read_optional_bool(t);
    if ((t = next()) == Token::EndArray) return out;
    out.source = read_optional_string(t);
    if ((t = next()) != Token::EndArray) fail(Error{"trailing characters"});
    return out;
  }

  std::string_view text_;
  json::TextReader in_;
  json::Document spec_;  // buffers reused from spec to spec
};

Result<NodeSpec> read_generic_spec(std::string_view type, std::span<const json::MemberRef> fields) {
  GenericNodeRegistry& registry = generic_node_registry();
  Result<std::optional<GenericNodeReader>> found = registry.lookup(type);
  if (!found) return std::move(found).error();
  if (!*found) {
    Result<std::vector<std::string>> names = registry.names();
    if (!names) return std::move(names).error();
    std::string message = "Node type variant '" + std::string(type) +
                          "' has not been registered. Registered types are [";
    for (std::size_t i = 0; i < names->size(); ++i) {
      if (i > 0) message += ", ";
      message += (*names)[i];
    }
    message += ']';
    return Error{std::move(message)};
  }
  // Called with the lock released: a reader may itself use the registry.
  Result<std::unique_ptr<GenericNodeSpec>> spec = (**found)(fields);
  if (!spec) return std::move(spec).error();
  return NodeSpec(std::in_place_type<GenericSpec>, std::move(spec).value());
}

}  // namespace

Result<NodeSpec> read_node_spec(json::ValueRef value) {
  if (!value.is_object()) return json::invalid_type(json::describe(value), "a map");
  // Keys in ascending byte order; the document kept the last of repeated keys.
  std::vector<json::MemberRef> fields;
  fields.reserve(value.size());
  for (const json::MemberRef m : value.members()) fields.push_back(m);
  std::sort(fields.begin(), fields.end(),
            [](const json::MemberRef& a, const json::MemberRef& b) { return a.name < b.name; });
  const auto type_it = std::find_if(fields.begin(), fields.end(),
                                    [](const json::MemberRef& m) { return m.name == "type"; });
  if (type_it == fields.end() || !type_it->value().is_string()) {
    return Error{"missing or non-string field \"type\""};
  }
  const std::string_view type = type_it->value().as_string();
  fields.erase(type_it);

  const auto* builtin = std::find(kBuiltinTypeNames.begin(), kBuiltinTypeNames.end(), type);
  if (builtin == kBuiltinTypeNames.end()) return read_generic_spec(type, fields);
  Result<NodeSpec> spec = read_builtin_spec(builtin - kBuiltinTypeNames.begin(), fields);
  if (!spec) return Error{"Error deserializing " + std::string(type) + ": " + spec.message()};
  return spec;
}

Result<std::vector<Node>> read_node_list(std::string_view text) {
  NodeListReader reader(text);
  try {
    return reader.read_list();
  } catch (Failure& failure) {
    return Error{std::move(failure.message)};
  }
}

}  // namespace vorla_client
