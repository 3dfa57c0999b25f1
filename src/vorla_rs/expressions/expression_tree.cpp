#include "vorla_rs/expressions/expression_tree.hpp"

#include <string>

#include "vorla_rs/bind/error.hpp"

namespace vorla_rs {

ExprNode::ExprNode(std::vector<ExprRef> kids) : kids_(std::move(kids)), tree_size_(1) {
  for (const ExprRef& k : kids_) tree_size_ += k->tree_size_;  // each at most kMaxTreeNodes
  if (tree_size_ > kMaxTreeNodes) {
    throw bind::Error(PyExc_MemoryError, "expression too large: more than " +
                                             std::to_string(kMaxTreeNodes) + " nodes");
  }
}

void ExprNode::release_last(std::unique_ptr<ExprNode> node) noexcept {
  // Children whose last owner was a freed node wait here instead of being
  // freed by the nested destructor calls that a deep chain would overflow the
  // stack with. A leaf, the most common case, allocates nothing.
  std::vector<std::unique_ptr<ExprNode>> orphans;
  for (;;) {
    for (ExprRef& k : node->kids_) {
      std::unique_ptr<ExprNode> orphan = k.release_if_last();
      if (orphan) orphans.push_back(std::move(orphan));
    }
    node.reset();  // its children are released already
    if (orphans.empty()) return;
    node = std::move(orphans.back());
    orphans.pop_back();
  }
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
