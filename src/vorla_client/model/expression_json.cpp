// JSON of expressions and their option types.
#include <string>
#include <utility>
#include <vector>

#include "vorla_client/model/json_support.hpp"
#include "vorla_client/model/tree_writer.hpp"

namespace vorla_client {
namespace {

using json::field;
using json::VariantKind;
using model_json::member;

using model_json::kIndexOf;

// The payload shapes, as write_expression_node below writes them.
template <class T>
constexpr bool kIsRecord = std::is_same_v<T, Expression::StringConcat> ||
                           std::is_same_v<T, Expression::BinaryExpression> ||
                           std::is_same_v<T, Expression::Round> ||
                           std::is_same_v<T, Expression::RowNumber> ||
                           std::is_same_v<T, Expression::Sort> || std::is_same_v<T, Expression::Over>;
// A payload type not named in kIsRecord counts as a newtype. The kind chosen here has to agree
// with two other places: the case in read_variant_payload, which calls fields() for records and
// value() for newtypes, and the branch in write_expression_node. A payload that gains named fields
// therefore needs a change in all three.
constexpr auto kKinds = model_json::variant_kinds<Expression>([]<class T>(std::type_identity<T>) {
  return kIsRecord<T> ? VariantKind::Record : VariantKind::Newtype;
});
// The named indexes of the header stand where the alternatives do.
static_assert(model_json::indexes_match<Expression, Expression::StringConcat, Expression::Coalesce, Expression::Null, Expression::BinaryExpression, MathFn, AggExpression, PredicateValue, Expression::Round, Expression::RowNumber, Expression::Sort, Expression::Over, Box<RuleSet>, Box<Condition>, StringFn>(
    {Expression::kStringConcat, Expression::kCoalesce, Expression::kNull, Expression::kBinaryExpression, Expression::kMathFn, Expression::kAggExpression, Expression::kValue, Expression::kRound, Expression::kRowNumber, Expression::kSort, Expression::kOver, Expression::kRuleSet, Expression::kCondition, Expression::kStringFn}));
// Names and kinds are parallel tables indexed by alternative position, so the index read_variant
// reports can be compared with kIndexOf directly.
constexpr json::EnumSpec kSpec{"Expression", Expression::kVariantNames, kKinds};
constexpr std::string_view kType = "Expression";

// Lifts a payload's result into an expression's and passes an error on unchanged, so a nested
// fault keeps its message.
template <class T>
Result<Expression> wrap(Result<T>&& r) {
  if (!r) return std::move(r).error();
  return Expression(std::move(*r));
}

// Consumes the variant: value() and fields() are called on an rvalue, and each case does so once.
// Operands of type Expression are read through read_json below, so every nested level passes its
// depth check again.
Result<Expression> read_variant_payload(json::Variant&& variant) {
  switch (variant.index()) {
    case kIndexOf<Expression, Expression::StringConcat>: {
      // fields() fills the members in place, and the initial values are only placeholders. On an
      // error s is dropped, so a partly filled payload never leaves this function.
      Expression::StringConcat s{{}, {}, false};
      auto r = std::move(variant).fields(field("expressions", s.expressions),
                                         field("separator", s.separator),
                                         field("ignore_nulls", s.ignore_nulls));
      if (!r) return std::move(r).error();
      return Expression(std::move(s));
    }
    case kIndexOf<Expression, Expression::Coalesce>: {
      auto list = std::move(variant).value<std::vector<Expression>>();
      if (!list) return std::move(list).error();
      // An empty array is a well-formed vector, so the list reader accepts it and the minimum has
      // to be checked here: [] gives the error, while a single element passes.
      if (list->empty()) return Error{std::string(model_json::kNeedsOneElement)};
      return Expression(Expression::Coalesce{std::move(*list)});
    }
    case kIndexOf<Expression, Expression::Null>: {
      auto inner = std::move(variant).value<Expression>();
      if (!inner) return std::move(inner).error();
      return Expression(Expression::Null{std::move(*inner)});
    }
    case kIndexOf<Expression, Expression::BinaryExpression>: {
      // The braces give the enum a defined value before the reader assigns it; the operator, like
      // the operands, is used only after r has been checked.
      BinaryOperator op{};
      Expression left, right;
      auto r = std::move(variant).fields(field("operator", op), field("left", left),
                                         field("right", right));
      if (!r) return std::move(r).error();
      return Expression(Expression::BinaryExpression{op, std::move(left), std::move(right)});
    }
    case kIndexOf<Expression, MathFn>:
      return wrap(std::move(variant).value<MathFn>());
    case kIndexOf<Expression, AggExpression>:
      return wrap(std::move(variant).value<AggExpression>());
    case kIndexOf<Expression, PredicateValue>:
      return wrap(std::move(variant).value<PredicateValue>());
    case kIndexOf<Expression, Expression::Round>: {
      Expression input;
      std::uint32_t decimals = 0;
      RoundMode mode{};
      auto r = std::move(variant).fields(field("input", input), field("decimals", decimals),
                                         field("round_mode", mode));
      if (!r) return std::move(r).error();
      return Expression(Expression::Round{std::move(input), decimals, mode});
    }
    case kIndexOf<Expression, Expression::RowNumber>: {
      std::int64_t offset = 0;
      auto r = std::move(variant).fields(field("offset", offset));
      if (!r) return std::move(r).error();
      return Expression(Expression::RowNumber{offset});
    }
    case kIndexOf<Expression, Expression::Sort>: {
      Expression input;
      SortOptions options;
      auto r = std::move(variant).fields(field("input", input), field("sort_options", options));
      if (!r) return std::move(r).error();
      return Expression(Expression::Sort{std::move(input), options});
    }
    case kIndexOf<Expression, Expression::Over>: {
      Expression input;
      // Optionals keep "no partition" distinct from an empty partition list, and likewise for the
      // ordering.
      std::optional<std::vector<Expression>> partition_by;
      std::optional<Expression::OrderBy> order_by;
      WindowMapping options{};
      auto r = std::move(variant).fields(field("input", input), field("partition_by", partition_by),
                                         field("order_by", order_by), field("options", options));
      if (!r) return std::move(r).error();
      return Expression(Expression::Over{std::move(input), std::move(partition_by),
                                         std::move(order_by), options});
    }
    case kIndexOf<Expression, Box<RuleSet>>:
      // The alternative is a Box, but the plain type is read, because a boxed child has the same
      // JSON as the child itself. The same holds for Condition below.
      return wrap(std::move(variant).value<RuleSet>());
    case kIndexOf<Expression, Box<Condition>>:
      return wrap(std::move(variant).value<Condition>());
    case kIndexOf<Expression, StringFn>:
    // Sharing the last case with default gives every path a return value. It also means an
    // alternative without its own case would be read as a StringFn; the static_assert on the
    // indexes stops the build when one is added, and a case must then be added here too.
    default:  // (read_variant yields no other index)
      return wrap(std::move(variant).value<StringFn>());
  }
}

}  // namespace

// The enumerator's numeric value indexes the name table, so kBinaryOperatorNames must list the
// names in enumerator order. The reader uses the same table, which keeps both directions in step.
// The two enums below follow the same rule.
template <json::Writer W>
void write_json(W& w, BinaryOperator op) {
  model_json::write_unit(w, "BinaryOperator", kBinaryOperatorNames, op);
}
Result<BinaryOperator> read_json(json::ValueRef v, json::Is<BinaryOperator>) {
  return json::read_unit_enum<BinaryOperator>(v, kBinaryOperatorNames);
}
template <json::Writer W>
void write_json(W& w, RoundMode mode) {
  model_json::write_unit(w, "RoundMode", kRoundModeNames, mode);
}
Result<RoundMode> read_json(json::ValueRef v, json::Is<RoundMode>) {
  return json::read_unit_enum<RoundMode>(v, kRoundModeNames);
}
template <json::Writer W>
void write_json(W& w, WindowMapping mapping) {
  model_json::write_unit(w, "WindowMapping", kWindowMappingNames, mapping);
}
Result<WindowMapping> read_json(json::ValueRef v, json::Is<WindowMapping>) {
  return json::read_unit_enum<WindowMapping>(v, kWindowMappingNames);
}

template <json::Writer W>
void write_json(W& w, const SortOptions& o) {
  // The count is announced before the members, so it must be changed together with the member
  // calls below and the field list in read_json.
  w.begin_record("SortOptions", 3);
  member(w, "descending", o.descending);
  member(w, "nulls_last", o.nulls_last);
  member(w, "maintain_order", o.maintain_order);
  w.end_record();
}
Result<SortOptions> read_json(json::ValueRef v, json::Is<SortOptions>) {
  SortOptions o;
  auto r = json::read_record(v, "SortOptions", field("descending", o.descending),
                             field("nulls_last", o.nulls_last),
                             field("maintain_order", o.maintain_order));
  if (!r) return std::move(r).error();
  return o;
}

// Passes the root by address, so the tree is not copied here. No depth limit applies on this side,
// unlike in read_json; the layout of a single node is in write_expression_node.
template <json::Writer W>
void write_json(W& w, const Expression& e) {
  tree::write_tree(w, &e);
}

Result<Expression> read_json(json::ValueRef v, json::Is<Expression>) {
  // Must stay a named local: its constructor raises the thread's depth and its destructor lowers
  // it on every return, errors included, so it has to live until the payload with its nested
  // expressions is read. With kMax at 256, the 256th nested reader still proceeds and the 257th
  // returns kTooDeep before it looks at its value.
  const model_json::ReadDepth depth;
  if (depth.exceeded()) return Error{std::string(model_json::kTooDeep)};
  auto variant = json::read_variant(v, kSpec);
  if (!variant) return std::move(variant).error();
  return read_variant_payload(std::move(*variant));
}

namespace tree {

// Writes one node according to its active alternative. Member names must match those in
// read_variant_payload, and each count passed to begin_record_variant must equal the number of
// member calls that follow it.
template <json::Writer W>
void write_expression_node(W& w, const Expression& e) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Expression::StringConcat>) {
          model_json::begin_record_variant(w, kType, e, 3);
          member(w, "expressions", x.expressions);
          member(w, "separator", x.separator);
          member(w, "ignore_nulls", x.ignore_nulls);
          w.end_record_variant();
        } else if constexpr (std::is_same_v<T, Expression::BinaryExpression>) {
          model_json::begin_record_variant(w, kType, e, 3);
          member(w, "operator", x.op);
          member(w, "left", x.left);
          member(w, "right", x.right);
          w.end_record_variant();
        } else if constexpr (std::is_same_v<T, Expression::Round>) {
          model_json::begin_record_variant(w, kType, e, 3);
          member(w, "input", x.input);
          member(w, "decimals", x.decimals);
          member(w, "round_mode", x.round_mode);
          w.end_record_variant();
        } else if constexpr (std::is_same_v<T, Expression::RowNumber>) {
          model_json::begin_record_variant(w, kType, e, 1);
          member(w, "offset", x.offset);
          w.end_record_variant();
        } else if constexpr (std::is_same_v<T, Expression::Sort>) {
          model_json::begin_record_variant(w, kType, e, 2);
          member(w, "input", x.input);
          member(w, "sort_options", x.sort_options);
          w.end_record_variant();
        } else if constexpr (std::is_same_v<T, Expression::Over>) {
          // The count stays 4 even when partition_by or order_by is empty, since their members are
          // written regardless.
          model_json::begin_record_variant(w, kType, e, 4);
          member(w, "input", x.input);
          member(w, "partition_by", x.partition_by);
          member(w, "order_by", x.order_by);
          member(w, "options", x.options);
          w.end_record_variant();
        } else {
          model_json::begin_newtype(w, kType, e);
          // Coalesce and Null are structs around one member. That member is written as the whole
          // payload, because the reader asks for a bare list or a bare expression; the remaining
          // types go through their own write_json.
          if constexpr (std::is_same_v<T, Expression::Coalesce>) {
            json::write(w, x.expressions);
          } else if constexpr (std::is_same_v<T, Expression::Null>) {
            json::write(w, x.input);
          } else {
            json::write(w, x);
          }
          w.end_newtype_variant();
        }
      },
      e.v);
}

// The template's body is visible only in this source file, so it is instantiated here for the
// writer types; without this line, uses elsewhere would fail to link. It has to stand inside
// namespace tree, where the template is declared.
VORLA_JSON_FOR_EACH_WRITER(write_expression_node, const Expression&);

}  // namespace tree

// The same applies to the write_json templates that the header only declares: a new one defined
// here needs its own line.
VORLA_JSON_FOR_EACH_WRITER(write_json, BinaryOperator);
VORLA_JSON_FOR_EACH_WRITER(write_json, RoundMode);
VORLA_JSON_FOR_EACH_WRITER(write_json, WindowMapping);
VORLA_JSON_FOR_EACH_WRITER(write_json, const SortOptions&);
VORLA_JSON_FOR_EACH_WRITER(write_json, const Expression&);

}  // namespace vorla_client

namespace vorla_client::model_json {
// One counter per thread, so parallel reads do not use up each other's depth. It is a non-inline
// static member, so exactly one source file may define it.
thread_local int ReadDepth::depth_ = 0;
}  // namespace vorla_client::model_json
