#include "dudezero_config/yaml/document.hpp"

#include <yaml.h>

#include <algorithm>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "dudezero_config/yaml/utf8.hpp"
#include "vorla_base/ascii.hpp"
#include "vorla_base/text_escape.hpp"

namespace dudezero_config::yaml {
namespace {

using NodeId = Document::NodeId;
using Kind = Document::Kind;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
constexpr std::string_view kMergeTag = "tag:yaml.org,2002:merge";
constexpr std::size_t kExcerptWidth = 100;  // characters shown of a long line

// The characters YAML allows in a stream (its printable set).
bool is_printable(std::uint32_t cp) {
  return cp == 0x09 || cp == 0x0A || cp == 0x0D || (cp >= 0x20 && cp <= 0x7E) || cp == 0x85 ||
         (cp >= 0xA0 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The text that decides the type of a plain (or `!`) scalar. The tool's
// reader matches its words by patterns that also take one before a final
// line break, which only a block scalar tagged `!` can end in.
std::string_view resolved_word(std::string_view text) {
  if (text.size() > 1 && text.back() == '\n') text.remove_suffix(1);
  return text;
}

// A plain untagged null: `~`, empty, or `null` in any letter case.
bool is_null_spelling(std::string_view text) {
  return text.empty() || text == "~" || vorla_base::ascii::equals_ignoring_case(text, "null");
}

// The null words of the tool's reader, for a scalar tagged `!`: its
// resolver knows only these spellings, so `! nUlL` stays text.
bool is_resolved_null(std::string_view word) {
  return word.empty() || word == "~" || word == "null" || word == "Null" || word == "NULL";
}

// Line (0-based) and byte column of an offset.
std::pair<std::uint32_t, std::uint32_t> place_of(std::string_view text, std::size_t offset) {
  std::uint32_t line = 0;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, static_cast<std::uint32_t>(offset - line_start)};
}

// Refuses, with their own place and words, what libyaml would refuse with
// less: bytes that are not UTF-8 and characters outside YAML's set.
void check_characters(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Decoded d = decode_utf8(text, pos);
    if (d.length == 0 || !is_printable(d.code_point)) {
      const auto [line, column] = place_of(text, pos);
      throw Failure{error_in_text(
          text, d.length == 0 ? "invalid UTF-8" : "character not allowed in YAML", line, column)};
    }
    pos += d.length;
  }
}

std::string quoted_text(std::string_view text) {
  return vorla_base::quoted_text(text);
}

// Where libyaml's marks are in the text. A mark's index counts characters
// (a CR LF pair as two); lines here end at '\n' only, as the excerpts count
// them. Marks mostly come in text order, so a cursor walks forward and
// starts again only for an earlier one.
class Places {
 public:
  explicit Places(std::string_view text) : text_(text) {}

  // 0-based line and byte column.
  std::pair<std::uint32_t, std::uint32_t> of(const yaml_mark_t& mark) {
    if (mark.index < index_) *this = Places(text_);
    while (index_ < mark.index && pos_ < text_.size()) {
      const std::size_t length = std::max<std::size_t>(decode_utf8(text_, pos_).length, 1);
      if (text_[pos_] == '\n') {
        ++line_;
        line_start_ = pos_ + 1;
      }
      pos_ += length;
      ++index_;
    }
    return {line_, static_cast<std::uint32_t>(pos_ - line_start_)};
  }

 private:
  std::string_view text_;
  std::size_t index_ = 0;  // characters before pos_
  std::size_t pos_ = 0;
  std::uint32_t line_ = 0;
  std::size_t line_start_ = 0;
};

// libyaml's parser and its current event, released on every exit.
class EventReader {
 public:
  explicit EventReader(std::string_view text) {
    if (yaml_parser_initialize(&parser_) == 0) throw std::bad_alloc();
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
  }
  ~EventReader() {
    yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  // The next event, or null after an error (then see parser()).
  const yaml_event_t* next() {
    yaml_event_delete(&event_);
    if (yaml_parser_parse(&parser_, &event_) == 0) return nullptr;
    return &event_;
  }
  const yaml_parser_t& parser() const noexcept { return parser_; }

 private:
  yaml_parser_t parser_{};
  yaml_event_t event_{};
};

std::string_view text_of(const char* text) {
  return text == nullptr ? std::string_view() : std::string_view(text);
}
std::string_view text_of(const yaml_char_t* text) {
  return text_of(reinterpret_cast<const char*>(text));
}

}  // namespace

// Builds the node arena from libyaml's events. Aliases become links to the
// anchored node, which must be complete: a node cannot contain itself.
class DocumentBuilder {
 public:
  DocumentBuilder(Document& doc, const Limits& limits)
      : doc_(doc), limits_(limits), places_(doc.text_) {}

  void read() {
    EventReader reader(doc_.text_);
    std::uint32_t documents = 0;
    for (;;) {
      const yaml_event_t* event = reader.next();
      if (event == nullptr) throw parser_failure(reader.parser());
      const yaml_mark_t& mark = event->start_mark;
      switch (event->type) {
        case YAML_DOCUMENT_START_EVENT:
          if (++documents > 1) fail(mark, "more than one document in the stream");
          break;
        case YAML_ALIAS_EVENT:
          alias(mark, text_of(event->data.alias.anchor));
          break;
        case YAML_SCALAR_EVENT:
          scalar(*event);
          break;
        case YAML_SEQUENCE_START_EVENT:
          open(Kind::Sequence, mark, event->data.sequence_start.anchor);
          break;
        case YAML_MAPPING_START_EVENT:
          open(Kind::Mapping, mark, event->data.mapping_start.anchor);
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          open_.pop_back();
          break;
        case YAML_STREAM_END_EVENT:
          return;
        default:
          break;
      }
    }
  }

  bool has_root() const noexcept { return has_root_; }

 private:
  [[noreturn]] void fail(const yaml_mark_t& mark, std::string message,
                         std::size_t quote_at = std::string::npos) {
    Failure failure = placed(mark, std::move(message));
    failure.error.quote_at = quote_at;
    throw failure;
  }

  // libyaml's words ("while parsing a block mapping: did not find expected
  // key"), at the problem's place. Two faults keep the words and place that
  // say most: a quote that the text ends in, at its opening quote, and a
  // block mapping's key line without ':', at the key. libyaml's texts are
  // fixed, never quoting the text read.
  Failure parser_failure(const yaml_parser_t& parser) {
    if (parser.error == YAML_MEMORY_ERROR) throw std::bad_alloc();
    const std::string_view context = text_of(parser.context);
    const std::string_view problem = text_of(parser.problem);
    if (parser.error == YAML_READER_ERROR) {
      const auto [line, column] = place_of(doc_.text_, std::min(parser.problem_offset,
                                                                doc_.text_.size()));
      return {error_in_text(doc_.text_, std::string(problem), line, column)};
    }
    if (context == "while scanning a quoted scalar" && problem == "found unexpected end of stream")
      return placed(parser.context_mark, "unterminated quoted scalar");
    if (context == "while scanning a simple key" && problem == "could not find expected ':'")
      return placed(parser.context_mark, "mapping key without ':'");
    std::string message(problem.empty() ? std::string_view("invalid YAML") : problem);
    if (!context.empty()) message = std::string(context) + ": " + message;
    return placed(parser.problem_mark, std::move(message));
  }

  Failure placed(const yaml_mark_t& mark, std::string message) {
    const auto [line, column] = places_.of(mark);
    return {error_in_text(doc_.text_, std::move(message), line, column)};
  }

  void alias(const yaml_mark_t& mark, std::string_view name) {
    if (++aliases_ > limits_.max_aliases)
      fail(mark, "more than " + std::to_string(limits_.max_aliases) + " aliases");
    const auto found = anchors_.find(std::string(name));
    if (found == anchors_.end()) {
      constexpr std::string_view kUndefined = "alias to an undefined anchor ";
      fail(mark, std::string(kUndefined) + quoted_text(name), kUndefined.size());
    }
    const bool inside = std::any_of(open_.begin(), open_.end(),
                                    [&](NodeId id) { return id == found->second; });
    if (inside) fail(mark, "alias to a node that contains it");
    attach(found->second);
  }

  void scalar(const yaml_event_t& event) {
    const auto& data = event.data.scalar;
    const std::string_view value(reinterpret_cast<const char*>(data.value), data.length);
    // A plain scalar without a tag, or any scalar with the non-specific
    // `!` (also an empty one, where libyaml's flag says otherwise), is typed
    // by its text: a plain one by this reader's own null rule, a `!` one by
    // the tool's resolver (also when quoted or a block).
    const std::string_view tag = text_of(data.tag);
    const bool plain = data.plain_implicit != 0 || tag == "!";
    bool null = tag == kNullTag;
    if (tag == "!") {
      null = is_resolved_null(resolved_word(value));
    } else if (plain) {
      null = is_null_spelling(value);
    }
    const NodeId id = add(null ? Kind::Null : Kind::Scalar, event.start_mark);
    if (!null) {
      auto& node = doc_.nodes_[id];
      node.plain = plain;
      node.merge_tag = tag == kMergeTag;
      node.text = value;
    }
    name(id, event.start_mark, data.anchor);
  }

  NodeId add(Kind kind, const yaml_mark_t& mark) {
    if (doc_.nodes_.size() >= limits_.max_nodes)
      fail(mark, "more than " + std::to_string(limits_.max_nodes) + " nodes");
    const auto id = static_cast<NodeId>(doc_.nodes_.size());
    const auto [line, column] = places_.of(mark);
    Document::Node& node = doc_.nodes_.emplace_back();
    node.kind = kind;
    node.line = line;
    node.column = column;
    attach(id);
    return id;
  }

  void attach(NodeId id) {
    if (open_.empty()) {
      doc_.root_ = id;
      has_root_ = true;
    } else {
      doc_.nodes_[open_.back()].children.push_back(id);
    }
  }

  // An anchor names its node from where it is written: the tool's reader
  // refuses a name given twice.
  void name(NodeId id, const yaml_mark_t& mark, const yaml_char_t* anchor) {
    if (anchor == nullptr) return;
    if (anchors_.size() >= limits_.max_anchors)
      fail(mark, "more than " + std::to_string(limits_.max_anchors) + " anchors");
    const std::string_view text = text_of(anchor);
    if (!anchors_.emplace(std::string(text), id).second) {
      constexpr std::string_view kDuplicate = "duplicate anchor ";
      fail(mark, std::string(kDuplicate) + quoted_text(text), kDuplicate.size());
    }
  }

  void open(Kind kind, const yaml_mark_t& mark, const yaml_char_t* anchor) {
    if (open_.size() >= limits_.max_depth)
      fail(mark, "collections nested more than " + std::to_string(limits_.max_depth) +
                     " levels deep");
    const NodeId id = add(kind, mark);
    name(id, mark, anchor);
    open_.push_back(id);
  }

  Document& doc_;
  const Limits& limits_;
  Places places_;
  std::vector<NodeId> open_;
  std::unordered_map<std::string, NodeId> anchors_;
  std::uint32_t aliases_ = 0;
  bool has_root_ = false;
};

bool Document::is_merge_key(NodeId id) const noexcept {
  const Node& key = nodes_[id];
  return key.kind == Kind::Scalar &&
         (key.merge_tag || (key.plain && resolved_word(key.text) == "<<"));
}

// Every mapping once: keys are non-null scalars written once, merge values
// are mappings or sequences of mappings. Aliased nodes are checked where they
// are written, so the check is linear in the text.
static void check_mappings(const Document& doc, std::size_t node_count) {
  std::unordered_set<std::string_view> keys;
  for (NodeId id = 0; id < node_count; ++id) {
    const auto& node = doc.node(id);
    if (node.kind != Kind::Mapping) continue;
    keys.clear();
    for (std::size_t i = 0; i + 1 < node.children.size(); i += 2) {
      const NodeId key = node.children[i];
      const NodeId value = node.children[i + 1];
      const auto& key_node = doc.node(key);
      if (key_node.kind == Kind::Null) throw doc.failure_at(key, "mapping key is null");
      if (key_node.kind != Kind::Scalar)
        throw doc.failure_at(
            key, "mapping key is " + std::string(Document::describe(key_node.kind)) +
                     ", not a scalar");
      if (!keys.insert(key_node.text).second) {
        constexpr std::string_view kDuplicate = "duplicate key ";
        Failure failure = doc.failure_at(key, std::string(kDuplicate) + quoted_text(key_node.text));
        failure.error.quote_at = kDuplicate.size();
        throw failure;
      }
      if (!doc.is_merge_key(key)) continue;
      const auto& merged = doc.node(value);
      bool usable = merged.kind == Kind::Mapping;
      if (merged.kind == Kind::Sequence) {
        usable = std::all_of(merged.children.begin(), merged.children.end(),
                             [&](NodeId item) { return doc.kind(item) == Kind::Mapping; });
      }
      if (!usable)
        throw doc.failure_at(value,
                             "merge key value must be a mapping or a sequence of mappings");
    }
  }
}

Result<Document, YamlError> parse_document(std::string_view text, const Limits& limits) {
  try {
    if (text.size() > limits.max_input_bytes)
      return YamlError{"input larger than " + std::to_string(limits.max_input_bytes) + " bytes"};
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
      text.remove_prefix(kByteOrderMark.size());
    Document doc;
    doc.text_ = std::string(text);
    doc.limits_ = limits;
    check_characters(doc.text_);

    DocumentBuilder builder(doc, limits);
    builder.read();
    if (!builder.has_root()) {
      doc.nodes_.clear();
      doc.nodes_.push_back(Document::Node{Kind::Null, false, false, Document::kNoPlace,
                                          Document::kNoPlace, {}, {}});
      doc.root_ = 0;
    }
    check_mappings(doc, doc.nodes_.size());
    return doc;
  } catch (Failure& failure) {
    return std::move(failure.error);
  } catch (const std::bad_alloc&) {
    return YamlError{"out of memory while reading YAML"};
  }
}

std::vector<Document::Entry> Document::entries(NodeId mapping) const {
  std::vector<Entry> out;
  collect_entries(mapping, out, 0);
  return out;
}

void Document::collect_entries(NodeId mapping, std::vector<Entry>& out,
                               std::uint32_t depth) const {
  if (depth > limits_.max_depth)
    throw failure_at(mapping,
                     "merge keys nested more than " + std::to_string(limits_.max_depth) +
                         " levels deep");
  const auto count = [&] {
    if (++merged_entries_ > limits_.max_merged_entries)
      throw failure_at(mapping, "merge keys produce more than " +
                                    std::to_string(limits_.max_merged_entries) + " entries");
  };
  const auto& children = nodes_[mapping].children;
  const std::size_t first = out.size();
  std::vector<NodeId> merge_values;  // several when keys differ (`<<`, `!!merge m`)
  for (std::size_t i = 0; i + 1 < children.size(); i += 2) {
    if (is_merge_key(children[i])) {
      merge_values.push_back(children[i + 1]);
    } else {
      count();
      out.emplace_back(children[i], children[i + 1]);
    }
  }
  if (merge_values.empty()) return;

  std::unordered_set<std::string_view> seen;
  for (std::size_t i = first; i < out.size(); ++i) seen.insert(nodes_[out[i].first].text);
  const auto merge_from = [&](NodeId source) {
    std::vector<Entry> merged;
    collect_entries(source, merged, depth + 1);
    for (const Entry& entry : merged) {
      if (!seen.insert(nodes_[entry.first].text).second) continue;
      count();
      out.push_back(entry);
    }
  };
  // A later merge key wins over an earlier one, as in the tool's reader.
  for (auto value = merge_values.rbegin(); value != merge_values.rend(); ++value) {
    if (nodes_[*value].kind == Kind::Mapping) {
      merge_from(*value);
    } else {
      for (const NodeId source : nodes_[*value].children) merge_from(source);
    }
  }
}

YamlError Document::error_at(NodeId id, std::string message) const {
  const Node& node = nodes_[id];
  if (node.line == kNoPlace) return YamlError{std::move(message)};
  return error_in_text(text_, std::move(message), node.line, node.column);
}

std::string_view Document::describe(Kind kind) noexcept {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Scalar:
      return "a text";
    case Kind::Sequence:
      return "a sequence";
    case Kind::Mapping:
      break;
  }
  return "a mapping";
}

YamlError error_in_text(std::string_view text, std::string message, std::uint32_t line,
                        std::uint32_t column) {
  YamlError error{std::move(message)};
  if (line == Document::kNoPlace || column == Document::kNoPlace) return error;
  // Find the line; a place past the end (the parser may point just beyond the
  // text) shows the last line.
  std::size_t start = 0;
  for (std::uint32_t l = 0; l < line; ++l) {
    const std::size_t next = text.find('\n', start);
    if (next == std::string_view::npos) break;
    start = next + 1;
  }
  std::size_t end = text.find('\n', start);
  if (end == std::string_view::npos) end = text.size();
  if (end > start && text[end - 1] == '\r') --end;
  const std::string_view row = text.substr(start, end - start);

  // The row as shown: characters that would not print as themselves are
  // replaced one for one, so the caret lines up. Tabs are kept.
  std::vector<std::string> shown;
  std::size_t caret = 0;  // characters before the column
  bool caret_set = false;
  for (std::size_t pos = 0; pos < row.size();) {
    if (!caret_set && pos >= column) {
      caret = shown.size();
      caret_set = true;
    }
    const Decoded d = decode_utf8(row, pos);
    if (d.length == 0) {
      shown.emplace_back("?");
      ++pos;
      continue;
    }
    const bool visible = d.code_point == '\t' || (d.code_point >= 0x20 && d.code_point != 0x7F &&
                                                  !(d.code_point >= 0x80 && d.code_point < 0xA0));
    shown.emplace_back(visible ? std::string(row.substr(pos, d.length)) : std::string("?"));
    pos += d.length;
  }
  if (!caret_set) caret = shown.size();
  error.line = line + 1;
  error.column = static_cast<std::uint32_t>(caret + 1);

  // A window of a long line around the caret.
  std::size_t from = 0;
  std::size_t to = shown.size();
  if (to > kExcerptWidth) {
    from = caret > kExcerptWidth / 2 ? caret - kExcerptWidth / 2 : 0;
    to = std::min(shown.size(), from + kExcerptWidth);
  }
  const std::string number = std::to_string(line + 1);
  const std::string gutter(number.size(), ' ');
  std::string& out = error.excerpt;
  out = gutter + " |\n" + number + " | ";
  if (from > 0) out += "...";
  for (std::size_t i = from; i < to; ++i) out += shown[i];
  if (to < shown.size()) out += "...";
  out += '\n' + gutter + " | ";
  if (from > 0) out += "   ";
  for (std::size_t i = from; i < caret && i < to; ++i) out += shown[i] == "\t" ? '\t' : ' ';
  out += '^';
  return error;
}

}  // namespace dudezero_config::yaml
