#include "dudezero_config/yaml/document.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <sstream>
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
constexpr std::size_t kExcerptWidth = 100;  // characters shown of a long line

// The characters YAML allows in a stream (its printable set).
bool is_printable(std::uint32_t cp) {
  return cp == 0x09 || cp == 0x0A || cp == 0x0D || (cp >= 0x20 && cp <= 0x7E) || cp == 0x85 ||
         (cp >= 0xA0 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

bool is_null_spelling(std::string_view text) {
  return text.empty() || text == "~" || vorla_base::ascii::equals_ignoring_case(text, "null");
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

// Refuses what yaml-cpp must never see: bytes that are not UTF-8 (it would
// guess another encoding from NULs) and characters outside YAML's set.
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

// yaml-cpp writes the escapes \N and \_ of double-quoted scalars as the
// single bytes 0x85 and 0xA0 instead of the UTF-8 of U+0085 and U+00A0. The
// text it was given is UTF-8 and its other escapes come out as UTF-8, so a
// lone byte of those two values can only come from such an escape.
bool repair_escapes(std::string& value) {
  if (find_invalid_utf8(value) == std::string::npos) return true;
  std::string out;
  out.reserve(value.size() + 8);
  for (std::size_t pos = 0; pos < value.size();) {
    const std::size_t length = decode_utf8(value, pos).length;
    if (length != 0) {
      out.append(value, pos, length);
      pos += length;
      continue;
    }
    const auto byte = static_cast<unsigned char>(value[pos]);
    if (byte != 0x85 && byte != 0xA0) return false;
    out += '\xC2';
    out += static_cast<char>(byte);
    ++pos;
  }
  value = std::move(out);
  return true;
}

std::uint32_t place_field(int value) {
  return value < 0 ? Document::kNoPlace : static_cast<std::uint32_t>(value);
}

std::string quoted_key(std::string_view text) {
  return vorla_base::quoted_text(text);
}

// A forward walk over the text that keeps its line and the start of it.
struct Cursor {
  std::string_view text;
  std::size_t pos;
  std::uint32_t line;
  std::size_t line_start;

  // At a node's mark (0-based line, byte column, byte offset).
  static Cursor at(std::string_view text, const YAML::Mark& mark) {
    const auto pos = static_cast<std::size_t>(mark.pos);
    const auto column = static_cast<std::size_t>(mark.column);
    return {text, pos, static_cast<std::uint32_t>(mark.line), pos >= column ? pos - column : 0};
  }
  bool at_end() const noexcept { return pos >= text.size(); }
  char peek() const noexcept { return text[pos]; }
  std::uint32_t column() const noexcept { return static_cast<std::uint32_t>(pos - line_start); }
  void next() noexcept {
    if (text[pos] == '\n') {
      ++line;
      line_start = pos + 1;
    }
    ++pos;
  }
  void skip_while(bool (*pred)(char)) noexcept {
    while (!at_end() && pred(peek())) next();
  }
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_line_break(char c) { return c == '\n' || c == '\r'; }
bool is_token_char(char c) { return !is_blank(c) && !is_line_break(c); }
bool is_not_line_break(char c) { return !is_line_break(c); }

// From a node's mark to its content: yaml-cpp marks a node at its tag or
// anchor, which may stand on an earlier line, with comments in between.
void skip_properties(Cursor& c) {
  while (!c.at_end()) {
    const char ch = c.peek();
    if (is_blank(ch) || is_line_break(ch)) {
      c.next();
    } else if (ch == '#') {
      c.skip_while(is_not_line_break);
    } else if (ch == '!' || ch == '&') {
      c.skip_while(is_token_char);
    } else {
      return;
    }
  }
}

}  // namespace

// Builds the node arena from the parser's events. Aliases become links to
// the anchored node, which must be complete: a node cannot contain itself.
class DocumentBuilder final : public YAML::EventHandler {
 public:
  DocumentBuilder(Document& doc, const Limits& limits) : doc_(doc), limits_(limits) {}

  bool has_root() const noexcept { return has_root_; }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    complete(add(Kind::Null, mark), anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (++aliases_ > limits_.max_aliases)
      fail(mark, "more than " + std::to_string(limits_.max_aliases) + " aliases");
    const auto found = anchors_.find(anchor);
    if (found == anchors_.end()) fail(mark, "alias to a node that contains it");
    attach(found->second);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    if (!mark.is_null()) check_scalar_text(mark);
    // yaml-cpp marks plain untagged scalars "?" and quoted ones "!".
    const bool plain = tag == "?";
    const bool null = (plain && is_null_spelling(value)) || tag == kNullTag || tag == "!!null";
    const NodeId id = add(null ? Kind::Null : Kind::Scalar, mark);
    if (!null) {
      auto& node = doc_.nodes_[id];
      node.plain = plain;
      node.text = value;
      if (!repair_escapes(node.text)) fail(mark, "scalar is not valid UTF-8");
    }
    complete(id, anchor);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value style) override {
    open(Kind::Sequence, mark, anchor, style);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value style) override {
    open(Kind::Mapping, mark, anchor, style);
  }
  void OnMapEnd() override { close(); }

 private:
  struct Open {
    NodeId id;
    YAML::anchor_t anchor;
    // The column of the innermost block collection at or around this one
    // (-1: none); lines inside its flow nodes must be indented further.
    std::int64_t block_column;
    bool block;
  };

  std::int64_t block_column() const noexcept {
    return open_.empty() ? -1 : open_.back().block_column;
  }

  bool at_block_mapping_key() const noexcept {
    if (open_.empty() || !open_.back().block) return false;
    const Document::Node& parent = doc_.nodes_[open_.back().id];
    return parent.kind == Kind::Mapping && parent.children.size() % 2 == 0;
  }

  [[noreturn]] void fail_at(const Cursor& c, std::string message) const {
    throw Failure{error_in_text(doc_.text_, std::move(message), c.line, c.column())};
  }

  // What yaml-cpp lets pass in a scalar's text and YAML 1.2 refuses:
  // - a quoted scalar that no quote closes runs to the end of the text;
  // - a quoted scalar's lines may start left of where its collection's
  //   entries start;
  // - a key of a block mapping may lack its ':' at the mapping's end, and is
  //   taken with a null value.
  // Each time lines that read as other entries (or a truncated file) would
  // be taken as something else.
  void check_scalar_text(const YAML::Mark& mark) const {
    Cursor c = Cursor::at(doc_.text_, mark);
    skip_properties(c);
    const bool quoted = !c.at_end() && (c.peek() == '"' || c.peek() == '\'');
    const Cursor start = c;
    if (quoted) skip_quoted(c);
    if (!at_block_mapping_key() || is_explicit_key(Cursor::at(doc_.text_, mark))) return;
    // A quoted key is followed by its ':'; a plain one holds it, followed by
    // a blank or the line's end.
    for (bool blank_before = false; !c.at_end() && !is_line_break(c.peek()); c.next()) {
      const char ch = c.peek();
      if (ch == '#' && blank_before) break;
      if (ch == ':') {
        Cursor after = c;
        after.next();
        if (after.at_end() || is_blank(after.peek()) || is_line_break(after.peek())) return;
      }
      if (quoted && !is_blank(ch)) break;
      blank_before = is_blank(ch);
    }
    fail_at(start, "mapping key without ':'");
  }

  // Whether the key whose node starts at `mark` (its first tag or anchor,
  // else its text) follows a '?' of its mapping. Only blanks, line breaks
  // and comments stand between the two, and that '?' is at the column of
  // the mapping's entries: on the mark's line, or on the nearest earlier
  // line that holds more than blanks and a comment, when the mark is
  // indented past that column (a line at it starts another entry).
  bool is_explicit_key(const Cursor& mark) const noexcept {
    const std::string_view text = doc_.text_;
    const std::int64_t column = block_column();
    if (column < 0) return false;
    const auto key_indicator_at_column = [&](std::string_view line) {
      const auto at = static_cast<std::size_t>(column);
      if (line.size() <= at || line[at] != '?') return false;
      std::size_t rest = at + 1;
      if (rest == line.size()) return true;
      if (!is_blank(line[rest])) return false;  // "?x" is text
      while (rest < line.size() && is_blank(line[rest])) ++rest;
      return rest == line.size() || line[rest] == '#';
    };
    // On the mark's line, before the mark: that '?' and blanks.
    std::size_t line_start = mark.line_start;
    const std::string_view before = text.substr(line_start, mark.pos - line_start);
    if (before.find_first_not_of(" \t") != std::string_view::npos)
      return key_indicator_at_column(before);
    // Earlier lines, up to one with more than blanks and a comment.
    if (mark.column() <= column) return false;
    while (line_start > 0) {
      const std::size_t end = line_start - 1;  // its '\n'
      const std::size_t previous_break =
          end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
      line_start = previous_break == std::string_view::npos ? 0 : previous_break + 1;
      std::string_view line = text.substr(line_start, end - line_start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const std::size_t first = line.find_first_not_of(" \t");
      if (first == std::string_view::npos || line[first] == '#') continue;
      return key_indicator_at_column(line);
    }
    return false;
  }

  // From the opening quote to past the closing one.
  void skip_quoted(Cursor& c) const {
    const char quote = c.peek();
    const Cursor open = c;
    const std::int64_t min_indent = block_column() + 1;
    std::optional<Cursor> short_line;  // the first one
    c.next();
    while (!c.at_end()) {
      const char ch = c.peek();
      if (ch == quote) {
        c.next();
        if (quote == '\'' && !c.at_end() && c.peek() == '\'') {  // '' is a quote inside
          c.next();
          continue;
        }
        if (!short_line) return;
        fail_at(*short_line, "continuation line of a quoted scalar not indented enough");
      }
      if (quote == '"' && ch == '\\') {
        c.next();  // an escaped line break still starts a line that must be indented
        if (!c.at_end() && !is_line_break(c.peek())) c.next();
      } else if (ch == '\n') {
        c.next();
        const std::size_t line_start = c.pos;
        c.skip_while([](char x) { return x == ' '; });
        const auto indent = static_cast<std::int64_t>(c.pos - line_start);
        c.skip_while(is_blank);
        // Blank lines may be indented less.
        if (!short_line && !c.at_end() && !is_line_break(c.peek()) && indent < min_indent)
          short_line = c;
      } else {
        c.next();
      }
    }
    fail_at(open, "unterminated quoted scalar");
  }

  [[noreturn]] void fail(const YAML::Mark& mark, std::string message) const {
    throw Failure{mark.is_null() ? YamlError{std::move(message)}
                                 : error_in_text(doc_.text_, std::move(message),
                                                 place_field(mark.line), place_field(mark.column))};
  }

  NodeId add(Kind kind, const YAML::Mark& mark) {
    if (doc_.nodes_.size() >= limits_.max_nodes)
      fail(mark, "more than " + std::to_string(limits_.max_nodes) + " nodes");
    const auto id = static_cast<NodeId>(doc_.nodes_.size());
    Document::Node& node = doc_.nodes_.emplace_back();
    node.kind = kind;
    node.line = mark.is_null() ? Document::kNoPlace : place_field(mark.line);
    node.column = mark.is_null() ? Document::kNoPlace : place_field(mark.column);
    attach(id);
    return id;
  }

  void attach(NodeId id) {
    if (open_.empty()) {
      doc_.root_ = id;
      has_root_ = true;
    } else {
      doc_.nodes_[open_.back().id].children.push_back(id);
    }
  }

  void complete(NodeId id, YAML::anchor_t anchor) {
    if (anchor == YAML::NullAnchor) return;
    if (++anchor_count_ > limits_.max_anchors) {
      const auto& node = doc_.nodes_[id];
      throw Failure{error_in_text(doc_.text_,
                                  "more than " + std::to_string(limits_.max_anchors) + " anchors",
                                  node.line, node.column)};
    }
    anchors_[anchor] = id;
  }

  void open(Kind kind, const YAML::Mark& mark, YAML::anchor_t anchor,
            YAML::EmitterStyle::value style) {
    if (open_.size() >= limits_.max_depth)
      fail(mark, "collections nested more than " + std::to_string(limits_.max_depth) +
                     " levels deep");
    std::int64_t column = block_column();
    if (style != YAML::EmitterStyle::Flow && !mark.is_null()) {
      // Where its first entry starts, past any tag, anchor or comment.
      Cursor c = Cursor::at(doc_.text_, mark);
      skip_properties(c);
      column = c.column();
    }
    open_.push_back({add(kind, mark), anchor, column, style != YAML::EmitterStyle::Flow});
  }

  void close() {
    const Open done = open_.back();
    open_.pop_back();
    complete(done.id, done.anchor);
  }

  Document& doc_;
  const Limits& limits_;
  std::vector<Open> open_;
  std::unordered_map<YAML::anchor_t, NodeId> anchors_;
  std::uint32_t anchor_count_ = 0;
  std::uint32_t aliases_ = 0;
  bool has_root_ = false;
};

namespace {

// Stops at the start of a second document.
class SecondDocument final : public YAML::EventHandler {
 public:
  explicit SecondDocument(std::string_view text) : text_(text) {}
  void OnDocumentStart(const YAML::Mark& mark) override {
    throw Failure{error_in_text(text_, "more than one document in the stream",
                                place_field(mark.line), place_field(mark.column))};
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}

 private:
  std::string_view text_;
};

}  // namespace

bool Document::is_merge_key(NodeId id) const noexcept {
  const Node& key = nodes_[id];
  return key.kind == Kind::Scalar && key.plain && key.text == "<<";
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
        Failure failure = doc.failure_at(key, std::string(kDuplicate) + quoted_key(key_node.text));
        failure.error.quote_at = kDuplicate.size();
        throw failure;
      }
      if (!(key_node.plain && key_node.text == "<<")) continue;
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

    std::istringstream stream(doc.text_);
    YAML::Parser parser(stream);
    DocumentBuilder builder(doc, limits);
    if (!parser.HandleNextDocument(builder) || !builder.has_root()) {
      doc.nodes_.clear();
      doc.nodes_.push_back(Document::Node{Kind::Null, false, Document::kNoPlace,
                                          Document::kNoPlace, {}, {}});
      doc.root_ = 0;
    } else {
      SecondDocument second(doc.text_);
      (void)parser.HandleNextDocument(second);
    }
    check_mappings(doc, doc.nodes_.size());
    return doc;
  } catch (Failure& failure) {
    return std::move(failure.error);
  } catch (const YAML::Exception& e) {
    YamlError error = e.mark.is_null() ? YamlError{e.msg}
                                       : error_in_text(text, e.msg, place_field(e.mark.line),
                                                       place_field(e.mark.column));
    // yaml-cpp's fixed texts have no ": "; what follows one (an escape, a
    // version) is taken from the text read.
    if (const auto colon = e.msg.find(": "); colon != std::string::npos) error.quote_at = colon;
    return error;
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
  NodeId merge_value = 0;
  bool has_merge = false;
  for (std::size_t i = 0; i + 1 < children.size(); i += 2) {
    if (is_merge_key(children[i])) {
      merge_value = children[i + 1];
      has_merge = true;
    } else {
      count();
      out.emplace_back(children[i], children[i + 1]);
    }
  }
  if (!has_merge) return;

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
  if (nodes_[merge_value].kind == Kind::Mapping) {
    merge_from(merge_value);
  } else {
    for (const NodeId source : nodes_[merge_value].children) merge_from(source);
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
  // Find the line; a place past the end (yaml-cpp may point just beyond the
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
