// Writing expression and condition trees of any depth without deep
// recursion. Near the root, nodes are written by plain recursion. Below a
// fixed depth, a node's own writer runs against a `Tape`, which records the
// writer calls and leaves a marker where a child node would be written; the
// driver replays tapes into the real writer with an explicit stack,
// recording each child's tape when its marker comes up. Either way the real
// writer sees exactly the calls a recursive writer would make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vorla_client/json/writer.hpp"
#include "vorla_client/model/expression.hpp"

namespace vorla_client::tree {

using ConstNode = std::variant<const Expression*, const Condition*>;

class Tape final : public json::JsonWriter {
 public:
  Tape() : JsonWriter(/*records=*/true) {}
  void null() override { add(Op::kNull); }
  void boolean(bool b) override { add(Op::kBool).u = b; }
  void integer(std::uint64_t u) override { add(Op::kUnsigned).u = u; }
  void integer(std::int64_t i) override { add(Op::kSigned).i = i; }
  void floating(double d) override { add(Op::kDouble).d = d; }
  void text(std::string_view s) override { add_text(Op::kText, s); }
  void begin_array(std::size_t count) override { add(Op::kBeginArray).u = count; }
  void end_array() override { add(Op::kEndArray); }
  void begin_object(std::size_t count) override { add(Op::kBeginObject).u = count; }
  void key(std::string_view name) override { add_text(Op::kKey, name); }
  void end_object() override { add(Op::kEndObject); }
  void unit_variant(std::string_view type, std::uint32_t index, std::string_view variant) override {
    add_shape(Op::kUnitVariant, type, index, variant, 0);
  }
  void begin_newtype_variant(std::string_view type, std::uint32_t index,
                             std::string_view variant) override {
    add_shape(Op::kBeginNewtype, type, index, variant, 0);
  }
  void end_newtype_variant() override { add(Op::kEndNewtype); }
  void begin_tuple_variant(std::string_view type, std::uint32_t index, std::string_view variant,
                           std::size_t count) override {
    add_shape(Op::kBeginTuple, type, index, variant, count);
  }
  void end_tuple_variant() override { add(Op::kEndTuple); }
  void begin_record_variant(std::string_view type, std::uint32_t index, std::string_view variant,
                            std::size_t count) override {
    add_shape(Op::kBeginRecordVariant, type, index, variant, count);
  }
  void end_record_variant() override { add(Op::kEndRecordVariant); }
  void begin_record(std::string_view type, std::size_t count) override {
    add_shape(Op::kBeginRecord, type, 0, {}, count);
  }
  void end_record() override { add(Op::kEndRecord); }
  void field(std::string_view name) override { add_text(Op::kField, name); }

  // A child node to be written here.
  void child(ConstNode node) { add(Op::kChild).node = node; }

  // Replays the next call into `out`; at a child marker, gives the child
  // instead. False once the tape is used up.
  template <json::Writer W>
  bool step(W& out, ConstNode& child_out, bool& is_child);

 private:
  struct Op {
    enum Code : std::uint8_t {
      kNull,
      kBool,
      kUnsigned,
      kSigned,
      kDouble,
      kText,
      kBeginArray,
      kEndArray,
      kBeginObject,
      kKey,
      kEndObject,
      kUnitVariant,
      kBeginNewtype,
      kEndNewtype,
      kBeginTuple,
      kEndTuple,
      kBeginRecordVariant,
      kEndRecordVariant,
      kBeginRecord,
      kEndRecord,
      kField,
      kChild,
    };
    Code code;
    std::uint32_t index = 0;
    std::uint64_t u = 0;  // count, unsigned value, boolean, or text offset
    std::int64_t i = 0;   // signed value, or text length
    double d = 0;
    // Type and variant names are static texts of the model.
    std::string_view type = {};
    std::string_view variant = {};
    ConstNode node = {};
  };

  Op& add(Op::Code code) {
    ops_.push_back(Op{code});
    return ops_.back();
  }
  void add_text(Op::Code code, std::string_view s) {
    Op& op = add(code);
    op.u = texts_.size();
    op.i = static_cast<std::int64_t>(s.size());
    texts_ += s;
  }
  void add_shape(Op::Code code, std::string_view type, std::uint32_t index,
                 std::string_view variant, std::size_t count) {
    Op& op = add(code);
    op.type = type;
    op.index = index;
    op.variant = variant;
    op.u = count;
  }
  std::string_view text_of(const Op& op) const {
    return std::string_view(texts_).substr(op.u, static_cast<std::size_t>(op.i));
  }

  std::vector<Op> ops_;
  std::string texts_;
  std::size_t next_ = 0;
};

// Writes `root` and its descendants with `write_expression_node` /
// `write_condition_node`, recursing only to a fixed depth. When `w` is
// itself a tape, only a child marker is recorded.
template <json::Writer W>
void write_tree(W& w, ConstNode root);

// The writers of one node, children written through `json::write`.
template <json::Writer W>
void write_expression_node(W& w, const Expression& e);
template <json::Writer W>
void write_condition_node(W& w, const Condition& c);

}  // namespace vorla_client::tree
