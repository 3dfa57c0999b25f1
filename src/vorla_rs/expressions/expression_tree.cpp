#include "vorla_rs/expressions/expression_tree.hpp"

#include <string>

#include "vorla_rs/bind/error.hpp"

namespace vorla_rs {

KidList::KidList(std::initializer_list<ExprRef> kids) {
  for (const ExprRef& k : kids) push_back(k);
}

KidList::KidList(std::vector<ExprRef> kids) noexcept {
  if (kids.size() <= near_.size()) {
    for (ExprRef& k : kids) near_[size_++] = std::move(k);
  } else {
    more_ = std::move(kids);
  }
}

void KidList::push_back(ExprRef kid) {
  if (more_.empty() && size_ < near_.size()) {
    near_[size_++] = std::move(kid);
    return;
  }
  if (more_.empty()) {
    more_.reserve(size_ + 1);
    for (std::size_t i = 0; i < size_; ++i) more_.push_back(std::move(near_[i]));
    size_ = 0;
  }
  more_.push_back(std::move(kid));
}

ExprNode::ExprNode(KidList kids) : kids_(std::move(kids)), tree_size_(1) {
  for (const ExprRef& k : kids_.view()) tree_size_ += k->tree_size_;  // each at most kMaxTreeNodes
  if (tree_size_ > kMaxTreeNodes) {
    throw bind::Error(PyExc_MemoryError, "expression too large: more than " +
                                             std::to_string(kMaxTreeNodes) + " nodes");
  }
}

void ExprNode::release_last(std::unique_ptr<ExprNode> node) noexcept {
  // Children whose last owner was a freed node wait here instead of being
  // freed by the nested destructor calls that a deep chain would overflow the
  // stack with. A leaf, the most common case, allocates nothing.
  // The first orphan of a node needs no room there: a chain, the common
  // deep shape, frees one node after another without allocating.
  std::vector<std::unique_ptr<ExprNode>> orphans;
  for (;;) {
    std::unique_ptr<ExprNode> next;
    for (ExprRef& k : node->kids_.view()) {
      std::unique_ptr<ExprNode> orphan = k.release_if_last();
      if (!orphan) continue;
      if (!next)
        next = std::move(orphan);
      else
        orphans.push_back(std::move(orphan));
    }
    node.reset();  // its children are released already
    if (!next) {
      if (orphans.empty()) return;
      next = std::move(orphans.back());
      orphans.pop_back();
    }
    node = std::move(next);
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
