// One YAML document, read from libyaml's events (the parser behind the
// tool's own reader, so what it takes we take) under the tool's rules:
//
// - a UTF-8 byte-order mark at the start is skipped; text that is not UTF-8
//   or holds characters YAML does not allow is refused;
// - at most one document; an empty stream is a null document;
// - null is a plain `~`, a plain `null` in any letter case, an empty plain
//   value, a value tagged `!` whose text is the tool's null word (`~`,
//   `null`, `Null`, `NULL`, empty), or a value tagged null; a quoted empty
//   string is text; any other scalar is its text, whatever its tag;
// - mapping keys are non-null scalars, and a key written twice in one mapping
//   is refused, naming the key;
// - merge keys (plain `<<`, or a key tagged `!!merge`) take a mapping or a
//   sequence of mappings; written keys win over merged ones, earlier merged
//   mappings of a sequence over later ones, a later merge key over an
//   earlier one;
// - anchors and aliases are honoured, as the tool's reader takes them: an
//   anchor is defined once and an alias names one defined before it, outside
//   the node it stands in (no node contains itself); aliases share nodes,
//   and resource limits bound the input size, nesting, anchors, aliases and
//   the entries produced through merges;
// - every error carries the line and column of the fault and an excerpt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dudezero_config/error.hpp"
#include "vorla_base/platform/files.hpp"

namespace dudezero_config::yaml {

struct Limits {
  // The files' own read limit, so that a file read whole is never refused
  // for its size here.
  std::size_t max_input_bytes = vorla_base::platform::kSettingsFileLimit;
  std::uint32_t max_depth = 128;         // nested collections, and merge chains
  std::uint32_t max_nodes = 200'000;     // nodes written in the text
  std::uint32_t max_anchors = 10'000;
  std::uint32_t max_aliases = 100'000;
  std::uint64_t max_merged_entries = 1'000'000;  // mapping entries produced by merges
};

// Thrown inside the YAML code and caught at its public functions.
struct Failure {
  YamlError error;
};

class Document {
 public:
  using NodeId = std::uint32_t;
  enum class Kind : std::uint8_t { Null, Scalar, Sequence, Mapping };

  struct Node {
    Kind kind = Kind::Null;
    bool plain = false;  // a scalar whose type its text decides (plain, no tag or `!`)
    bool merge_tag = false;  // a scalar tagged `!!merge`
    std::uint32_t line = 0;    // 0-based, lines end at '\n'; kNoPlace when unknown
    std::uint32_t column = 0;  // 0-based byte offset in the line
    std::string text;          // a scalar's value
    // Sequence items; for a mapping its keys and values alternately, as
    // written (merge keys included). An alias is the id of its anchored node.
    std::vector<NodeId> children;
  };
  static constexpr std::uint32_t kNoPlace = 0xFFFFFFFFu;

  using Entry = std::pair<NodeId, NodeId>;  // key, value

  NodeId root() const noexcept { return root_; }
  const Node& node(NodeId id) const noexcept { return nodes_[id]; }
  Kind kind(NodeId id) const noexcept { return nodes_[id].kind; }

  // The entries of a mapping with its merge keys applied: the written
  // entries in order, then merged entries whose keys were not written.
  // Throws Failure when the limits are exceeded.
  std::vector<Entry> entries(NodeId mapping) const;

  // An error placed at a node (or without place when the node has none).
  YamlError error_at(NodeId id, std::string message) const;
  Failure failure_at(NodeId id, std::string message) const {
    return {error_at(id, std::move(message))};
  }

  // A plain `<<` key or one tagged `!!merge`, whose value is merged into
  // its mapping.
  bool is_merge_key(NodeId id) const noexcept;

  // "null", "a text", "a sequence", "a mapping".
  static std::string_view describe(Kind kind) noexcept;

 private:
  friend class DocumentBuilder;
  friend Result<Document, YamlError> parse_document(std::string_view, const Limits&);

  void collect_entries(NodeId mapping, std::vector<Entry>& out, std::uint32_t depth) const;

  std::string text_;  // the text parsed, for excerpts
  std::vector<Node> nodes_;
  NodeId root_ = 0;
  Limits limits_;
  mutable std::uint64_t merged_entries_ = 0;
};

// Parses `text` as one document under the rules above.
Result<Document, YamlError> parse_document(std::string_view text, const Limits& limits = {});

// A positioned error for a place in `text` (0-based line, counted by '\n',
// and byte column), with its excerpt.
YamlError error_in_text(std::string_view text, std::string message, std::uint32_t line,
                        std::uint32_t column);

}  // namespace dudezero_config::yaml
