// The expression trees behind Python `Expression` and `Condition` objects.
//
// Python objects never change after they are made, so every operation may
// share its operands instead of copying them: an object holds an `ExprRef`,
// an immutable node whose children are the operands' own nodes. The model
// value is assembled only when someone needs it (`materialize`), as a fresh
// deep tree. Building `e = e + x` in a loop is therefore linear, and a
// 100,000-deep chain costs nothing until it is written out.
//
//   ExprRef a = leaf(vorla_client::col("a"));
//   ExprRef sum = op({a, b}, [](Kids k) { return add(k.take(0), k.take(1)); });
//   vorla_client::Expression value = materialize(*sum);
//
// Nodes are counted by `CountedRef` (counted_ref.hpp: a plain count, changed
// only under the interpreter lock). Materializing and releasing are
// iterative, so depth costs heap, not stack.
// Sharing makes `e = e + e` cheap to repeat while the tree it stands for
// doubles each time: a node whose tree would pass `kMaxTreeNodes` is refused
// with MemoryError when it is made, before any memory is spent on it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "vorla_client/model/expression.hpp"
#include "vorla_rs/expressions/counted_ref.hpp"
#include "vorla_rs/expressions/small_blocks.hpp"

namespace vorla_rs {

using vorla_client::Expression;

class ExprNode;
using ExprRef = CountedRef<const ExprNode>;

// The materialized children of a node, in the node's order.
class Kids {
 public:
  explicit Kids(std::span<Expression> values) noexcept : values_(values) {}
  Expression take(std::size_t i) noexcept { return std::move(values_[i]); }
  std::size_t size() const noexcept { return values_.size(); }
  std::span<Expression> all() noexcept { return values_; }

 private:
  std::span<Expression> values_;
};

inline constexpr std::uint64_t kMaxTreeNodes = std::uint64_t{1} << 24;

// The children of a node: up to two (every operator and most methods) in
// the node itself, more in a vector, so a typical node is one allocation.
class KidList {
 public:
  KidList() noexcept = default;
  KidList(std::initializer_list<ExprRef> kids);
  KidList(std::vector<ExprRef> kids) noexcept;
  void push_back(ExprRef kid);
  std::span<ExprRef> view() noexcept {
    return more_.empty() ? std::span<ExprRef>(near_.data(), size_) : std::span<ExprRef>(more_);
  }
  std::span<const ExprRef> view() const noexcept {
    return more_.empty() ? std::span<const ExprRef>(near_.data(), size_)
                         : std::span<const ExprRef>(more_);
  }

 private:
  std::array<ExprRef, 2> near_;
  std::size_t size_ = 0;       // kids in near_ while more_ is empty
  std::vector<ExprRef> more_;  // all the kids when there are more than two
};

class ExprNode : public Counted, public PooledBlocks {
 public:
  explicit ExprNode(KidList kids);
  virtual ~ExprNode() = default;
  // Frees `node` and, in a loop, the children only it held.
  static void release_last(std::unique_ptr<ExprNode> node) noexcept;

  std::span<const ExprRef> kids() const noexcept { return kids_.view(); }
  // Nodes of the tree this node stands for, counting each leaf as one.
  std::uint64_t tree_size() const noexcept { return tree_size_; }
  // The model value of this node, given its children's values.
  virtual Expression build(Kids kids) const = 0;

 private:
  KidList kids_;
  std::uint64_t tree_size_;
};

namespace detail {

class Leaf final : public ExprNode {
 public:
  explicit Leaf(Expression value) : ExprNode({}), value_(std::move(value)) {}
  Expression build(Kids) const override { return value_; }

 private:
  Expression value_;
};

template <class F>
class Op final : public ExprNode {
 public:
  Op(KidList kids, F f) : ExprNode(std::move(kids)), f_(std::move(f)) {}
  Expression build(Kids kids) const override { return f_(kids); }

 private:
  F f_;
};

}  // namespace detail

// A node that stands for `value` (copied out on every materialize).
inline ExprRef leaf(Expression value) {
  return make_counted<detail::Leaf>(std::move(value));
}

// A node built by `f(Kids) -> Expression` from the values of `kids`; `f`
// keeps the operation's own parameters by value.
template <class F>
ExprRef op(KidList kids, F f) {
  return make_counted<detail::Op<F>>(std::move(kids), std::move(f));
}

// A fresh model tree for `node`; shared children are copied at every place.
Expression materialize(const ExprNode& node);

}  // namespace vorla_rs
