// JSON of aggregates (`AggExpression`) and group-by aggregations
// (`Aggregation`).
#include "vorla_client/model/json_support.hpp"

namespace vorla_client {
namespace {

using json::field;
using json::VariantKind;
using model_json::member;

using model_json::kIndexOf;

// The payload shapes, as write_json below writes them.
constexpr auto kAggKinds = model_json::variant_kinds<AggExpression>([]<class A>(std::type_identity<A>) {
  // The four tests sort the alternatives into the shapes the writer emits: Len carries nothing, a
  // one-operand payload stands alone, Min and Max name their members, and what is left (Count,
  // StandardDeviation, Variance) is a pair. A new alternative that matches no test would fall
  // through to Tuple.
  if constexpr (std::is_same_v<A, AggExpression::Len>) return VariantKind::Unit;
  if constexpr (model_json::kIsUnary<A>) return VariantKind::Newtype;
  if constexpr (std::is_same_v<A, AggExpression::Min> || std::is_same_v<A, AggExpression::Max>)
    return VariantKind::Record;
  return VariantKind::Tuple;
});
// Names and kinds are matched by position in the variant, so Len, the twelfth alternative, takes
// the twelfth name at index 11. Reordering one list without the other would give a payload the
// wrong name.
constexpr json::EnumSpec kAggSpec{"AggExpression", AggExpression::kVariantNames, kAggKinds};
constexpr std::string_view kAggType = "AggExpression";
// read_json names some alternatives and reads the rest alike: a new one
// must be placed there first.
static_assert(std::variant_size_v<AggExpression::Variant> == 13);

// The shape follows from the payload itself: a member called weight makes it a Record, otherwise
// it is a Newtype. The writer below uses the same test, so the two cannot disagree.
constexpr auto kAggregationKinds = model_json::variant_kinds<Aggregation>([]<class A>(std::type_identity<A>) {
  return requires(A a) { a.weight; } ? VariantKind::Record : VariantKind::Newtype;
});
constexpr json::EnumSpec kAggregationSpec{"Aggregation", Aggregation::kVariantNames,
                                          kAggregationKinds};
// read_json names some alternatives and reads the rest alike: a new one
// must be placed there first.
static_assert(std::variant_size_v<Aggregation::Variant> == 7);

// Decodes into locals first because Box has no default constructor, so an A cannot be created
// empty and filled afterwards. The aggregate is built only once both fields have been read; on
// failure the error goes back and no A exists.
template <class A>
Result<AggExpression> read_extreme(json::Variant&& variant) {
  Expression input;
  bool propagate_nans = false;
  auto r =
      std::move(variant).fields(field("input", input), field("propagate_nans", propagate_nans));
  if (!r) return std::move(r).error();
  return AggExpression{A{std::move(input), propagate_nans}};
}

// The second element's type comes from the payload: bool for Count, an 8-bit unsigned integer for
// StandardDeviation and Variance. Elements are positional, input first, in the order write_json
// emits them.
template <class A>
Result<AggExpression> read_with_param(json::Variant&& variant) {
  auto t = std::move(variant).elements<Expression, decltype(A::param)>();
  if (!t) return std::move(t).error();
  return AggExpression{A{std::move(std::get<0>(*t)), std::get<1>(*t)}};
}

template <class A>
Result<Aggregation> read_weighted(json::Variant&& variant) {
  ValueNodeRef value, weight;
  auto r = std::move(variant).fields(field("value", value), field("weight", weight));
  if (!r) return std::move(r).error();
  return Aggregation{A{std::move(value), std::move(weight)}};
}

// Turns a runtime index into a compile-time type by trying I = 0, 1, 2 and so on. For index 6 the
// steps 0 to 5 pass it on and step 6 builds Unique. The type test needs the number in each Plain
// alias to equal its position in the variant; the weighted alternatives at 3 to 5 fail it and are
// skipped, so passing one of their indices would run to the end and abort.
template <std::size_t I>
Result<Aggregation> plain_at(std::size_t index, ValueNodeRef ref) {
  if constexpr (I == std::variant_size_v<Aggregation::Variant>) {
    std::abort();  // callers pass the index of a single-reference variant
  } else {
    using A = std::variant_alternative_t<I, Aggregation::Variant>;
    if constexpr (std::is_same_v<A, Aggregation::Plain<I>>) {
      if (index == I) return Aggregation{A{std::move(ref)}};
    }
    return plain_at<I + 1>(index, std::move(ref));
  }
}

}  // namespace

template <json::Writer W>
void write_json(W& w, const AggExpression& a) {
  std::visit(
      [&](const auto& x) {
        using A = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<A, AggExpression::Len>) {
          model_json::unit_variant(w, kAggType, a);
        } else if constexpr (model_json::kIsUnary<A>) {
          model_json::write_unary(w, kAggType, a, x.input);
        } else if constexpr (std::is_same_v<A, AggExpression::Min> ||
                             std::is_same_v<A, AggExpression::Max>) {
          // The 2 announces how many members follow and has to change together with the member
          // calls. The names must match those that read_extreme asks for.
          model_json::begin_record_variant(w, kAggType, a, 2);
          member(w, "input", x.input);
          member(w, "propagate_nans", x.propagate_nans);
          w.end_record_variant();
        } else {
          model_json::begin_tuple_variant(w, kAggType, a, 2);
          json::write(w, x.input);
          json::write(w, x.param);
          w.end_tuple_variant();
        }
      },
      a.v);
}

Result<AggExpression> read_json(json::ValueRef v, json::Is<AggExpression>) {
  auto variant = json::read_variant(v, kAggSpec);
  if (!variant) return std::move(variant).error();
  // The index is copied out before the variant is moved into one of the readers below.
  const std::size_t index = variant->index();
  switch (index) {
    case kIndexOf<AggExpression, AggExpression::Min>:
      return read_extreme<AggExpression::Min>(std::move(*variant));
    case kIndexOf<AggExpression, AggExpression::Max>:
      return read_extreme<AggExpression::Max>(std::move(*variant));
    case kIndexOf<AggExpression, AggExpression::Count>:
      return read_with_param<AggExpression::Count>(std::move(*variant));
    case kIndexOf<AggExpression, AggExpression::StandardDeviation>:
      return read_with_param<AggExpression::StandardDeviation>(std::move(*variant));
    case kIndexOf<AggExpression, AggExpression::Variance>:
      return read_with_param<AggExpression::Variance>(std::move(*variant));
    case kIndexOf<AggExpression, AggExpression::Len>:
      return AggExpression{AggExpression::Len{}};
    // Reached by First, Last, Sum, Product, Mean, Median and NUnique, which share the one-operand
    // payload.
    default:
      return model_json::read_unary<AggExpression>(std::move(*variant));
  }
}

template <json::Writer W>
void write_json(W& w, const Aggregation& a) {
  std::visit(
      [&](const auto& x) {
        if constexpr (requires { x.weight; }) {
          model_json::begin_record_variant(w, "Aggregation", a, 2);
          member(w, "value", x.value);
          member(w, "weight", x.weight);
          w.end_record_variant();
        } else {
          model_json::begin_newtype(w, "Aggregation", a);
          json::write(w, x.value);
          w.end_newtype_variant();
        }
      },
      a.v);
}

Result<Aggregation> read_json(json::ValueRef v, json::Is<Aggregation>) {
  auto variant = json::read_variant(v, kAggregationSpec);
  if (!variant) return std::move(variant).error();
  const std::size_t index = variant->index();
  switch (index) {
    case kIndexOf<Aggregation, Aggregation::WeightedSum>:
      return read_weighted<Aggregation::WeightedSum>(std::move(*variant));
    case kIndexOf<Aggregation, Aggregation::WeightedAvg>:
      return read_weighted<Aggregation::WeightedAvg>(std::move(*variant));
    case kIndexOf<Aggregation, Aggregation::WeightedMedian>:
      return read_weighted<Aggregation::WeightedMedian>(std::move(*variant));
    default: {
      // Sum, Avg, Median and Unique all hold a single reference, so it is decoded once here and
      // plain_at then wraps it in the alternative that the index selects.
      auto ref = std::move(*variant).value<ValueNodeRef>();
      if (!ref) return std::move(ref).error();
      return plain_at<0>(index, std::move(*ref));
    }
  }
}


VORLA_JSON_FOR_EACH_WRITER(write_json, const AggExpression&);
VORLA_JSON_FOR_EACH_WRITER(write_json, const Aggregation&);
}  // namespace vorla_client
