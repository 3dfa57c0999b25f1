#include "vorla_rs/expressions/expression_tree.hpp"

#include <string>

#include "vorla_rs/bind/error.hpp"

namespace vorla_rs {
namespace {

// Children of nodes being released on this thread: a node whose last owner
// goes away hands its children here instead of releasing them itself, so a
// long chain is released in a loop rather than by nested destructors.
thread_local std::vector<ExprRef>* releasing = nullptr;

}  // namespace

ExprNode::ExprNode(std::vector<ExprRef> kids) : kids_(std::move(kids)), tree_size_(1) {
  for (const ExprRef& k : kids_) tree_size_ += k->tree_size_;  // each at most kMaxTreeNodes
  if (tree_size_ > kMaxTreeNodes) {
    throw bind::Error(PyExc_MemoryError, "expression too large: more than " +
                                             std::to_string(kMaxTreeNodes) + " nodes");
  }
}

ExprNode::~ExprNode() {
  if (kids_.empty()) return;
  if (releasing != nullptr) {
    for (ExprRef& k : kids_) releasing->push_back(std::move(k));
    return;
  }
  std::vector<ExprRef> pending = std::move(kids_);
  releasing = &pending;
  while (!pending.empty()) {
    ExprRef last = std::move(pending.back());
    pending.pop_back();
    last.reset();  // may append the children of `last` to `pending`
  }
  releasing = nullptr;
}

Expression materialize(const ExprNode& node) {
  struct Frame {
    const ExprNode* node;
    std::size_t next = 0;
    std::vector<Expression> done;
  };
  std::vector<Frame> stack;
  stack.push_back({&node, 0, {}});
  for (;;) {
    Frame& top = stack.back();
    const auto& kids = top.node->kids();
    if (top.next < kids.size()) {
      const ExprNode* kid = kids[top.next++].get();
      if (top.done.empty()) top.done.reserve(kids.size());
      stack.push_back({kid, 0, {}});  // `top` is not used after this
      continue;
    }
    Expression value = top.node->build(Kids(top.done));
    stack.pop_back();
    if (stack.empty()) return value;
    stack.back().done.push_back(std::move(value));
  }
}

}  // namespace vorla_rs
