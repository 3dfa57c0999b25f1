// Expression methods that build a value from the receiver: aggregations,
// absolute value, null conversion, and the methods with options (round,
// coalesce, sort, rank, over).
#include <optional>
#include <string>
#include <string_view>

#include "vorla_base/unicode_lower.hpp"
#include "vorla_rs/expressions/expression_methods.hpp"
#include "vorla_rs/expressions/model_make.hpp"

namespace vorla_rs {
namespace {

// Shared body of the methods without arguments below: the operation is fixed at compile time, and
// the node has the receiver as its only kid.
template <mk::Unary Kind>
Ref unary(ExprSelf self) {
  return derive(self, [](Kids k) { return mk::unary(Kind, k.take(0)); });
}

// A list of Expressions (any sequence but str), each element's node.
using Nodes = std::vector<ExprRef>;

// Moves `n` consecutive values out of the kids, starting at `from`. Each index may be taken once
// per build, since a second take would find a moved-from value, and from + n must not pass
// k.size().
std::vector<Expression> take_all(Kids& k, std::size_t from, std::size_t n) {
  std::vector<Expression> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(k.take(from + i));
  return out;
}

// Full Unicode lower-casing.
std::string lower(PyObject* text) {
  return vorla_base::to_lower_unicode(bind::From<std::string_view>::convert(text));
}

// Matching ignores case, so "Dense" and "DENSE" both select Dense, but the error message quotes
// the text as the caller wrote it.
vorla_client::RankMethod rank_method(PyObject* given_text) {
  std::string_view given = bind::From<std::string_view>::convert(given_text);
  std::string m = lower(given_text);
  if (m == "average") return vorla_client::RankMethod::Average;
  if (m == "min") return vorla_client::RankMethod::Min;
  if (m == "max") return vorla_client::RankMethod::Max;
  if (m == "dense") return vorla_client::RankMethod::Dense;
  if (m == "ordinal") return vorla_client::RankMethod::Ordinal;
  if (m == "random") return vorla_client::RankMethod::Random;
  throw bind::ValueError("Invalid rank method '" + std::string(given) +
                         "'. Use: average, min, max, dense, ordinal, or random");
}

vorla_client::WindowMapping window_mapping(PyObject* given_text) {
  std::string_view given = bind::From<std::string_view>::convert(given_text);
  std::string m = lower(given_text);
  // Two spellings are accepted: "Groups_To_Rows" lower-cases to the first and "GroupsToRows" to
  // the second.
  if (m == "groups_to_rows" || m == "groupstorows")
    return vorla_client::WindowMapping::GroupsToRows;
  if (m == "explode") return vorla_client::WindowMapping::Explode;
  throw bind::ValueError("Invalid window mapping '" + std::string(given) +
                         "'. Use: groups_to_rows or explode");
}

}  // namespace

Ref abs(ExprSelf self, Args&) {
  return unary<mk::Unary::Abs>(self);
}
Ref agg_min(ExprSelf self, Args&) {
  return unary<mk::Unary::Min>(self);
}
Ref agg_max(ExprSelf self, Args&) {
  return unary<mk::Unary::Max>(self);
}
Ref sum(ExprSelf self, Args&) {
  return unary<mk::Unary::Sum>(self);
}
Ref mean(ExprSelf self, Args&) {
  return unary<mk::Unary::Mean>(self);
}
Ref median(ExprSelf self, Args&) {
  return unary<mk::Unary::Median>(self);
}
Ref first(ExprSelf self, Args&) {
  return unary<mk::Unary::First>(self);
}
Ref last(ExprSelf self, Args&) {
  return unary<mk::Unary::Last>(self);
}
Ref count(ExprSelf self, Args&) {
  return unary<mk::Unary::Count>(self);
}
Ref std_dev(ExprSelf self, Args&) {
  return unary<mk::Unary::Std>(self);
}
Ref var(ExprSelf self, Args&) {
  return unary<mk::Unary::Var>(self);
}
Ref product(ExprSelf self, Args&) {
  return unary<mk::Unary::Product>(self);
}
Ref n_unique(ExprSelf self, Args&) {
  return unary<mk::Unary::NUnique>(self);
}
Ref null(ExprSelf self, Args&) {
  return unary<mk::Unary::Null>(self);
}

Ref round(ExprSelf self, Args& a) {
  // The unsigned type means a negative number of decimals has no representation here.
  auto decimals = a.get<std::uint32_t>(0);
  return derive(self, [decimals](Kids k) { return mk::round(k.take(0), decimals); });
}

Ref coalesce(ExprSelf self, Args& a) {
  PyObject* others = a[0];
  Nodes list;
  try {
    // The list form is tried first; the single Expression is the fallback, and if that conversion
    // fails too, its error is the one the caller sees.
    list = bind::From<Nodes>::convert(others);
  } catch (const bind::TypeError&) {
    // Our refusal: not a list of Expressions, so maybe one Expression.
    // Anything a user's sequence raises propagates.
    list = {a.get<ExprRef>(0)};
  }
  // Counted before the list is moved into derive. The receiver is kid 0, so coalesce([b, c]) has n
  // = 2 and takes kids 0 to 2; an empty list leaves just the receiver.
  std::size_t n = list.size();
  return derive(
      self, [n](Kids k) { return mk::coalesce(take_all(k, 0, n + 1)); }, std::move(list));
}

Ref sort(ExprSelf self, Args& a) {
  // Filled by position in the order of the Python signature: descending, nulls_last,
  // maintain_order. Reordering either side without the other would silently swap flags.
  vorla_client::SortOptions flags{a.get<bool>(0), a.get<bool>(1), a.get<bool>(2)};
  return derive(self, [flags](Kids k) { return mk::sort(k.take(0), flags); });
}

Ref rank(ExprSelf self, Args& a) {
  a.get<std::string_view>(0);  // a str, checked before the other arguments
  bool descending = a.get<bool>(1);
  auto seed = a.get<std::optional<std::uint64_t>>(2);
  // The name is looked up only after every argument has converted, so an unknown method together
  // with a bad seed reports the seed.
  vorla_client::RankMethod method = rank_method(a[0]);
  return derive(self, [method, descending, seed](Kids k) {
    return mk::rank(k.take(0), method, descending, seed);
  });
}

// Flattens the receiver and both lists into one run of kids, because a node has a single child
// list, and splits them again by count when built. With two partition and one order expression,
// kid 0 is the receiver, kids 1 and 2 are the partitions and kid 3 is the order.
Ref over(ExprSelf self, Args& a) {
  auto partition_by = a.get<std::optional<Nodes>>(0);
  auto order_by = a.get<std::optional<Nodes>>(1);
  bool order_descending = a.get<bool>(2);
  bool order_nulls_last = a.get<bool>(3);
  a.get<std::string_view>(4);
  vorla_client::WindowMapping mapping = window_mapping(a[4]);

  // Kept apart from the sizes so that None and an empty list stay distinct: None reaches mk::over
  // as an empty optional, [] as an optional holding an empty vector.
  bool has_partition = partition_by.has_value(), has_order = order_by.has_value();
  std::size_t np = has_partition ? partition_by->size() : 0;
  std::size_t no = has_order ? order_by->size() : 0;
  Nodes more;
  more.reserve(np + no);
  if (has_partition) more.insert(more.end(), partition_by->begin(), partition_by->end());
  if (has_order) more.insert(more.end(), order_by->begin(), order_by->end());
  // The capture copies only the names used inside: flags, counts and mapping. The node lists are
  // not among them, so the nodes are held through the kids alone.
  return derive(
      self,
      [=](Kids k) {
        // Local to each build, since one node may be materialized many times and the moves below
        // must not drain anything the lambda keeps.
        std::optional<std::vector<Expression>> p, o;
        if (has_partition) p = take_all(k, 1, np);
        if (has_order) o = take_all(k, 1 + np, no);
        return mk::over(k.take(0), std::move(p), std::move(o), order_descending, order_nulls_last,
                        mapping);
      },
      std::move(more));
}

}  // namespace vorla_rs
