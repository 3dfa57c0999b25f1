/*
 * Writes an expression or condition tree to a JSON writer without letting the call stack grow with
 * the depth of the tree. Nodes near the root are written by plain recursion through write_tree.
 * Past a fixed depth, each node is recorded on a Tape that holds its children as entries, and an
 * explicit stack of tapes is replayed into the real writer.
 */
#include "vorla_client/model/tree_writer.hpp"

namespace vorla_client::tree {

// Replays one entry and returns false once the tape is used up. For a child entry nothing is
// written: the node goes to `child_out`, and the caller must write it before stepping this tape
// again.
template <json::Writer W>
bool Tape::step(W& out, ConstNode& child_out, bool& is_child) {
  if (next_ == ops_.size()) return false;
  const Op& op = ops_[next_++];
  is_child = false;
  switch (op.code) {
    case Op::kNull:
      out.null();
      break;
    case Op::kBool:
      // `u` holds the flag here, the number for kUnsigned and the announced size for openers that
      // take one.
      out.boolean(op.u != 0);
      break;
    case Op::kUnsigned:
      out.integer(op.u);
      break;
    case Op::kSigned:
      out.integer(op.i);
      break;
    case Op::kDouble:
      out.floating(op.d);
      break;
    case Op::kText:
      out.text(text_of(op));
      break;
    case Op::kBeginArray:
      out.begin_array(op.u);
      break;
    case Op::kEndArray:
      out.end_array();
      break;
    case Op::kBeginObject:
      out.begin_object(op.u);
      break;
    case Op::kKey:
      out.key(text_of(op));
      break;
    case Op::kEndObject:
      out.end_object();
      break;
    case Op::kUnitVariant:
      out.unit_variant(op.type, op.index, op.variant);
      break;
    case Op::kBeginNewtype:
      out.begin_newtype_variant(op.type, op.index, op.variant);
      break;
    case Op::kEndNewtype:
      out.end_newtype_variant();
      break;
    case Op::kBeginTuple:
      out.begin_tuple_variant(op.type, op.index, op.variant, op.u);
      break;
    case Op::kEndTuple:
      out.end_tuple_variant();
      break;
    case Op::kBeginRecordVariant:
      out.begin_record_variant(op.type, op.index, op.variant, op.u);
      break;
    case Op::kEndRecordVariant:
      out.end_record_variant();
      break;
    case Op::kBeginRecord:
      out.begin_record(op.type, op.u);
      break;
    case Op::kEndRecord:
      out.end_record();
      break;
    case Op::kField:
      out.field(text_of(op));
      break;
    case Op::kChild:
      child_out = op.node;
      is_child = true;
      break;
  }
  return true;
}

namespace {

// Subtrees nearer the root than this are written by plain recursion, at no
// cost beyond the writer calls; deeper ones go through tapes.
constexpr int kDirectDepth = 48;

template <json::Writer W>
void write_node(W& w, ConstNode node) {
  std::visit(
      [&](const auto* n) {
        if constexpr (std::is_same_v<decltype(n), const Expression*>) {
          write_expression_node(w, *n);
        } else {
          write_condition_node(w, *n);
        }
      },
      node);
}

Tape record(ConstNode node) {
  Tape tape;
  // The cast to the base selects the JsonWriter instantiation, the one in which write_tree checks
  // records().
  write_node(static_cast<json::JsonWriter&>(tape), node);
  return tape;
}

}  // namespace

template <json::Writer W>
void write_tree(W& w, ConstNode root) {
  if constexpr (std::is_same_v<W, json::JsonWriter>) {
    // Comes before the depth test so that recording stops at the children instead of recursing
    // into them.
    if (w.records()) {  // only a Tape records
      static_cast<Tape&>(w).child(root);
      return;
    }
  }
  // A node met at tree_depth 47 is still written directly; its children see 48 and go through
  // tapes.
  if (w.tree_depth < kDirectDepth) {
    ++w.tree_depth;
    write_node(w, root);
    --w.tree_depth;
    return;
  }
  std::vector<Tape> stack;
  stack.push_back(record(root));
  ConstNode child;
  bool is_child = false;
  while (!stack.empty()) {
    // Each tape keeps its own position, so a parent resumes right after the child once the child's
    // tape is popped, and its closing calls follow the child's output.
    if (!stack.back().step(w, child, is_child)) {
      stack.pop_back();
    } else if (is_child) {
      stack.push_back(record(child));
    }
  }
}

VORLA_JSON_FOR_EACH_WRITER(write_tree, ConstNode);

}  // namespace vorla_client::tree
