// Generic walks over the fields of expression and condition trees, for the
// algorithms that must not recurse with the depth of a tree: copy,
// comparison, teardown and the reference walk. A field is a node
// (`Expression`, `Condition`: never entered here, handed to the caller), a
// box, a list, an optional value, a pair, a record (VORLA_FIELDS), a sum
// (a struct with `SumTag` and a variant `v`) or a leaf. Recursion here
// follows the nesting of types, not of trees.
#pragma once

#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vorla_client/model/expression.hpp"

namespace vorla_client::tree {

template <class T>
struct IsBox : std::false_type {};
template <class T>
struct IsBox<Box<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};

template <class T>
concept TreeNode = std::same_as<T, Expression> || std::same_as<T, Condition>;
template <class T>
concept Record = requires(T& t) {
  t.fields();
};
template <class T>
concept Sum = requires {
  typename T::SumTag;
};

template <class S, class F>
bool shallow_equal_alternatives(const S& a, const S& b, F& on_pair);

// Calls `on_node(node&)` for each node directly inside `field`, in order.
template <class Field, class F>
void for_each_node(Field& field, F& on_node) {
  using T = std::remove_const_t<Field>;
  if constexpr (TreeNode<T>) {
    on_node(field);
  } else if constexpr (IsBox<T>::value) {
    if (field) for_each_node(*field, on_node);
  } else if constexpr (IsVector<T>::value) {
    for (auto& item : field) for_each_node(item, on_node);
  } else if constexpr (IsOptional<T>::value) {
    if (field) for_each_node(*field, on_node);
  } else if constexpr (IsPair<T>::value) {
    for_each_node(field.first, on_node);
    for_each_node(field.second, on_node);
  } else if constexpr (Record<T>) {
    std::apply([&](auto&... member) { (for_each_node(member, on_node), ...); }, field.fields());
  } else if constexpr (Sum<T>) {
    std::visit([&](auto& alt) { for_each_node(alt, on_node); }, field.v);
  }
}

// The children of a node, in member order.
template <class Node, class F>
void for_each_child(Node& node, F& on_node) {
  std::visit([&](auto& alt) { for_each_node(alt, on_node); }, node.v);
}

// A copy of `field` in which every node is a placeholder.
template <class T>
T shallow_copy(const T& field) {
  if constexpr (TreeNode<T>) {
    return T();
  } else if constexpr (IsBox<T>::value) {
    return T(shallow_copy(*field));
  } else if constexpr (IsVector<T>::value) {
    T out;
    out.reserve(field.size());
    for (const auto& item : field) out.push_back(shallow_copy(item));
    return out;
  } else if constexpr (IsOptional<T>::value) {
    if (!field) return std::nullopt;
    return T(shallow_copy(*field));
  } else if constexpr (IsPair<T>::value) {
    return T(shallow_copy(field.first), shallow_copy(field.second));
  } else if constexpr (Record<T>) {
    return std::apply([](const auto&... member) { return T{shallow_copy(member)...}; },
                      field.fields());
  } else if constexpr (Sum<T>) {
    return std::visit(
        [](const auto& alt) {
          using A = std::decay_t<decltype(alt)>;
          return T{typename T::Variant(std::in_place_type<A>, shallow_copy(alt))};
        },
        field.v);
  } else {
    return field;
  }
}

template <class Node>
Node shallow_copy_node(const Node& node) {
  return std::visit(
      [](const auto& alt) {
        using A = std::decay_t<decltype(alt)>;
        Node out;
        out.v.template emplace<A>(shallow_copy(alt));
        return out;
      },
      node.v);
}

// Compares everything but the nodes inside `a` and `b`; pairs of nodes in
// the same place go to `on_pair(a_node, b_node)` for a later comparison.
template <class T, class F>
bool shallow_equal(const T& a, const T& b, F& on_pair) {
  if constexpr (TreeNode<T>) {
    on_pair(a, b);
    return true;
  } else if constexpr (IsBox<T>::value) {
    if (!a || !b) return !a && !b;
    return shallow_equal(*a, *b, on_pair);
  } else if constexpr (IsVector<T>::value) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!shallow_equal(a[i], b[i], on_pair)) return false;
    }
    return true;
  } else if constexpr (IsOptional<T>::value) {
    if (a.has_value() != b.has_value()) return false;
    return !a || shallow_equal(*a, *b, on_pair);
  } else if constexpr (IsPair<T>::value) {
    return shallow_equal(a.first, b.first, on_pair) && shallow_equal(a.second, b.second, on_pair);
  } else if constexpr (Record<T>) {
    const auto fa = a.fields();
    const auto fb = b.fields();
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (shallow_equal(std::get<I>(fa), std::get<I>(fb), on_pair) && ...);
    }
    (std::make_index_sequence<std::tuple_size_v<decltype(fa)>>());
  } else if constexpr (Sum<T>) {
    return shallow_equal_alternatives(a, b, on_pair);
  } else {
    return a == b;
  }
}

// For sums and nodes: same alternative, equal apart from nodes.
template <class S, class F>
bool shallow_equal_alternatives(const S& a, const S& b, F& on_pair) {
  if (a.v.index() != b.v.index()) return false;
  return std::visit(
      [&](const auto& alt) {
        using A = std::decay_t<decltype(alt)>;
        return shallow_equal(alt, std::get<A>(b.v), on_pair);
      },
      a.v);
}

// A node of either kind, for work lists.
using NodePtr = std::variant<Expression*, Condition*>;
using ConstNodePtr = std::variant<const Expression*, const Condition*>;

// Deep copy with a work list of (source, placeholder) pairs.
template <class Node>
Node deep_copy(const Node& source) {
  Node root = shallow_copy_node(source);
  std::vector<std::pair<ConstNodePtr, NodePtr>> work;
  std::vector<ConstNodePtr> from;
  std::vector<NodePtr> to;
  auto pair_children = [&](const auto& src, auto& dst) {
    from.clear();
    to.clear();
    auto add_from = [&](const auto& n) { from.emplace_back(&n); };
    auto add_to = [&](auto& n) { to.emplace_back(&n); };
    for_each_child(src, add_from);
    for_each_child(dst, add_to);
    for (std::size_t i = 0; i < from.size(); ++i) work.emplace_back(from[i], to[i]);
  };
  pair_children(source, root);
  while (!work.empty()) {
    // Plain variables, not a structured binding: lambdas capture them on
    // every compiler.
    const auto src = work.back().first;
    const auto dst = work.back().second;
    work.pop_back();
    std::visit(
        [&](const auto* s) {
          using N = std::remove_const_t<std::remove_pointer_t<decltype(s)>>;
          N& d = *std::get<N*>(dst);
          d = shallow_copy_node(*s);
          pair_children(*s, d);
        },
        src);
  }
  return root;
}

// Structural equality with a work list of node pairs.
template <class Node>
bool deep_equal(const Node& a, const Node& b) {
  std::vector<std::pair<ConstNodePtr, ConstNodePtr>> work;
  auto on_pair = [&](const auto& x, const auto& y) { work.emplace_back(&x, &y); };
  work.emplace_back(&a, &b);
  while (!work.empty()) {
    const auto x = work.back().first;
    const auto y = work.back().second;
    work.pop_back();
    const bool same = std::visit(
        [&](const auto* p) {
          using N = std::remove_pointer_t<decltype(p)>;
          return shallow_equal_alternatives(*p, *std::get<N*>(y), on_pair);
        },
        x);
    if (!same) return false;
  }
  return true;
}

template <class Node>
bool has_children(Node& node) {
  bool any = false;
  auto mark = [&](auto&) { any = true; };
  for_each_child(node, mark);
  return any;
}

// Moves the descendants of `node` out into a work list and releases them
// one by one, so that no destructor recurses through the tree. Children
// without children of their own are left in place (releasing them cannot
// recurse).
template <class Node>
void teardown(Node& node) noexcept {
  std::vector<std::variant<Expression, Condition>> work;
  auto take = [&](auto& child) {
    using N = std::decay_t<decltype(child)>;
    if (has_children(child)) work.emplace_back(std::in_place_type<N>, std::move(child));
  };
  for_each_child(node, take);
  while (!work.empty()) {
    auto item = std::move(work.back());
    work.pop_back();
    std::visit([&](auto& n) { for_each_child(n, take); }, item);
  }
}

// Move assignment for nodes. The source may live inside `self`: take it out
// before releasing what `self` holds.
template <class Node>
void move_assign(Node& self, Node&& other) noexcept {
  if (&self == &other) return;
  Node taken(std::move(other));
  teardown(self);
  self.v = std::move(taken.v);
}

}  // namespace vorla_client::tree
