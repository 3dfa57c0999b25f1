// Names of nodes, columns, branches and data views, and the column
// reference `ValueNodeRef`. Identifier texts are immutable and shared: a
// copy takes one more share of the same characters (the count is atomic, so
// values may be released on any thread). Everything compares, orders and
// hashes by content.
//
//   NodeName table("orders");
//   ColumnName price("price");
//   ValueNodeRef ref(table, price);        // column price of node orders
//   ValueNodeRef bare("price");            // node and column both "price"
//   ColumnName same_text(table);           // shares the node name's text
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorla_client {

// Reference-counted immutable UTF-8 text in one allocation; the empty text
// allocates nothing.
class SharedText {
 public:
  SharedText() noexcept = default;
  explicit SharedText(std::string_view text);
  SharedText(const SharedText& other) noexcept : block_(other.block_) { retain(); }
  SharedText(SharedText&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  SharedText& operator=(const SharedText& other) noexcept {
    SharedText copy(other);
    swap(copy);
    return *this;
  }
  SharedText& operator=(SharedText&& other) noexcept {
    SharedText moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~SharedText() { release(); }

  void swap(SharedText& other) noexcept { std::swap(block_, other.block_); }

  std::string_view view() const noexcept {
    return block_ ? std::string_view(block_->chars(), block_->size) : std::string_view();
  }
  // Holders of this text, 0 for the empty text; for tests of sharing.
  std::size_t share_count() const noexcept {
    return block_ ? block_->refs.load(std::memory_order_relaxed) : 0;
  }
  bool same_storage(const SharedText& other) const noexcept { return block_ == other.block_; }

 private:
  struct Block {
    std::atomic<std::size_t> refs;
    std::size_t size;
    char* chars() noexcept { return reinterpret_cast<char*>(this + 1); }
  };

  void retain() const noexcept {
    if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept;

  Block* block_ = nullptr;  // owned share; released in release()
};

// One identifier type per kind of name; they do not convert into each other
// except `ColumnName` from `NodeName` (a node's output column named after it).
template <class Tag>
class Identifier {
 public:
  Identifier() = default;
  explicit Identifier(std::string_view text) : text_(text) {}
  explicit Identifier(const std::string& text) : text_(std::string_view(text)) {}
  explicit Identifier(const char* text) : text_(std::string_view(text)) {}

  // ColumnName from NodeName: shares the text.
  template <class OtherTag>
  requires Tag::template converts_from<OtherTag> explicit Identifier(
      const Identifier<OtherTag>& other)
      : text_(other.shared_text()) {}

  std::string_view text() const noexcept { return text_.view(); }
  std::string to_string() const { return std::string(text_.view()); }
  bool empty() const noexcept { return text_.view().empty(); }
  const SharedText& shared_text() const noexcept { return text_; }

  friend bool operator==(const Identifier& a, const Identifier& b) noexcept {
    return a.text() == b.text();
  }
  // Bytewise unsigned, shorter prefix first: what string_view's compare does.
  friend std::strong_ordering operator<=>(const Identifier& a, const Identifier& b) noexcept {
    return a.text().compare(b.text()) <=> 0;
  }
  friend std::ostream& operator<<(std::ostream& os, const Identifier& id) {
    return os << id.text();
  }

 private:
  SharedText text_;
};

struct NodeNameTag {
  static constexpr std::string_view kTypeName = "NodeName";
  static constexpr bool kNamedField = true;
  template <class>
  static constexpr bool converts_from = false;
};
struct ColumnNameTag {
  static constexpr std::string_view kTypeName = "ColumnName";
  static constexpr bool kNamedField = true;
  template <class T>
  static constexpr bool converts_from = std::is_same_v<T, NodeNameTag>;
};
struct BranchIdTag {
  static constexpr std::string_view kTypeName = "BranchId";
  static constexpr bool kNamedField = false;
  template <class>
  static constexpr bool converts_from = false;
};
struct DataViewNameTag {
  static constexpr std::string_view kTypeName = "DataViewName";
  static constexpr bool kNamedField = true;
  template <class>
  static constexpr bool converts_from = false;
};

using NodeName = Identifier<NodeNameTag>;
using ColumnName = Identifier<ColumnNameTag>;
using BranchId = Identifier<BranchIdTag>;
using DataViewName = Identifier<DataViewNameTag>;

// One column of one node. An empty `node` means the table in whose
// operations the reference stands.
struct ValueNodeRef {
  NodeName node;
  ColumnName column;

  ValueNodeRef() = default;
  ValueNodeRef(NodeName node_name, ColumnName column_name)
      : node(std::move(node_name)), column(std::move(column_name)) {}
  // Node and column both named `text` (two shares of equal content).
  explicit ValueNodeRef(std::string_view text) : node(text), column(text) {}

  friend bool operator==(const ValueNodeRef&, const ValueNodeRef&) = default;
};

enum class JoinMode : std::uint8_t {
  Left = 0,
  Right = 1,
  Inner = 2,
  Cross = 3,
  Full = 4,
  Semi = 5,
  Anti = 6,
};

inline constexpr std::string_view kJoinModeNames[] = {"Left", "Right", "Inner", "Cross",
                                                      "Full", "Semi",  "Anti"};
constexpr std::string_view join_mode_name(JoinMode mode) {
  return kJoinModeNames[static_cast<std::size_t>(mode)];
}
std::optional<JoinMode> join_mode_from_name(std::string_view name);

// Diagnostic texts: `NodeName { name: "a" }`, `BranchId("a")`,
// `NodeRef(NodeName { name: "a" }, ColumnName { name: "b" })`, `Left`, and a
// list as `[x, y]`.
void append_debug(std::string& out, std::string_view type_name, bool named_field,
                  std::string_view text);
template <class Tag>
void append_debug(std::string& out, const Identifier<Tag>& id) {
  append_debug(out, Tag::kTypeName, Tag::kNamedField, id.text());
}
void append_debug(std::string& out, const ValueNodeRef& ref);
void append_debug(std::string& out, JoinMode mode);
template <class T>
void append_debug(std::string& out, const std::vector<T>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    append_debug(out, items[i]);
  }
  out += ']';
}
template <class T>
std::string debug_text(const T& value) {
  std::string out;
  append_debug(out, value);
  return out;
}

// Hash of a text, the same for every identifier type holding it.
std::size_t hash_text(std::string_view text) noexcept;

}  // namespace vorla_client

template <class Tag>
struct std::hash<vorla_client::Identifier<Tag>> {
  std::size_t operator()(const vorla_client::Identifier<Tag>& id) const noexcept {
    return vorla_client::hash_text(id.text());
  }
};

template <>
struct std::hash<vorla_client::ValueNodeRef> {
  std::size_t operator()(const vorla_client::ValueNodeRef& ref) const noexcept {
    const std::size_t h = vorla_client::hash_text(ref.node.text());
    return h ^ (vorla_client::hash_text(ref.column.text()) + 0x9e3779b97f4a7c15ULL + (h << 6) +
                (h >> 2));
  }
};
