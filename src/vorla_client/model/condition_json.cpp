// JSON of conditions, rules and rule sets.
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

// The payload shapes, as write_condition_node below writes them.
template <class C>
constexpr bool kIsNewtype = std::is_same_v<C, Condition::IsEmpty> || std::is_same_v<C, Condition::And> ||
                            std::is_same_v<C, Condition::Or> || std::is_same_v<C, Condition::Not>;
// Derives each kind from the number of fields: True has none and is Unit, IsEmpty has one and is
// listed in kIsNewtype, Between has three and is Tuple. A new alternative with a single field must
// be added to kIsNewtype, or it becomes a Tuple of one here and in write_condition_node alike.
constexpr auto kKinds = model_json::variant_kinds<Condition>([]<class C>(std::type_identity<C>) {
  constexpr std::size_t kCount = std::tuple_size_v<decltype(std::declval<const C&>().fields())>;
  if constexpr (kCount == 0) return VariantKind::Unit;
  if constexpr (kIsNewtype<C>) return VariantKind::Newtype;
  return VariantKind::Tuple;
});
// The named indexes of the header stand where the alternatives do.
static_assert(model_json::indexes_match<Condition, Condition::Equals, Condition::Less, Condition::LessOrEqual, Condition::Greater, Condition::GreaterOrEqual, Condition::Between, Condition::StartsWith, Condition::EndsWith, Condition::Contains, Condition::IsEmpty, Condition::True, Condition::False, Condition::And, Condition::Or, Condition::Not>(
    {Condition::kEquals, Condition::kLess, Condition::kLessOrEqual, Condition::kGreater, Condition::kGreaterOrEqual, Condition::kBetween, Condition::kStartsWith, Condition::kEndsWith, Condition::kContains, Condition::kIsEmpty, Condition::kTrue, Condition::kFalse, Condition::kAnd, Condition::kOr, Condition::kNot}));
// Names and kinds are paired by position, so both must stay in the order of Condition::Variant.
constexpr json::EnumSpec kSpec{"Condition", Condition::kVariantNames, kKinds};
constexpr std::string_view kType = "Condition";

// Reads the operands of a tuple variant into the payload `C`, operand by
// operand in field order.
template <class C, class... Ts>
Result<Condition> read_operands(json::Variant&& variant) {
  // Ts must name the field types of C in declaration order, because the parts are passed
  // positionally into its braces. Equals, for example, takes Expression, Expression, bool for
  // left, right and flag. If any operand fails to read, its error is returned and no C is built.
  auto t = std::move(variant).elements<Ts...>();
  if (!t) return std::move(t).error();
  return std::apply([](auto&... parts) { return Condition(C{std::move(parts)...}); }, *t);
}

template <class C>
Result<Condition> read_compare(json::Variant&& variant) {
  return read_operands<C, Expression, Expression>(std::move(variant));
}
template <class C>
Result<Condition> read_text_test(json::Variant&& variant) {
  return read_operands<C, Expression, std::string, bool>(std::move(variant));
}
// For payloads that stand as one bare value, not as a list of operands. Inner is the type of that
// value: a whole vector for And and Or, a single Condition for Not.
template <class C, class Inner>
Result<Condition> read_single(json::Variant&& variant) {
  auto inner = std::move(variant).value<Inner>();
  if (!inner) return std::move(inner).error();
  return Condition(C{std::move(*inner)});
}

// Picks the reader by the index that read_variant found from kSpec. The variant is moved into
// exactly one reader, so it must not be used again after a case is chosen.
Result<Condition> read_variant_payload(json::Variant&& variant) {
  switch (variant.index()) {
    case kIndexOf<Condition, Condition::Equals>:
      return read_operands<Condition::Equals, Expression, Expression, bool>(std::move(variant));
    case kIndexOf<Condition, Condition::Less>:
      return read_compare<Condition::Less>(std::move(variant));
    case kIndexOf<Condition, Condition::LessOrEqual>:
      return read_compare<Condition::LessOrEqual>(std::move(variant));
    case kIndexOf<Condition, Condition::Greater>:
      return read_compare<Condition::Greater>(std::move(variant));
    case kIndexOf<Condition, Condition::GreaterOrEqual>:
      return read_compare<Condition::GreaterOrEqual>(std::move(variant));
    case kIndexOf<Condition, Condition::Between>:
      return read_operands<Condition::Between, Expression, Expression, Expression>(
          std::move(variant));
    case kIndexOf<Condition, Condition::StartsWith>:
      return read_text_test<Condition::StartsWith>(std::move(variant));
    case kIndexOf<Condition, Condition::EndsWith>:
      return read_text_test<Condition::EndsWith>(std::move(variant));
    case kIndexOf<Condition, Condition::Contains>:
      return read_text_test<Condition::Contains>(std::move(variant));
    case kIndexOf<Condition, Condition::IsEmpty>:
      return read_single<Condition::IsEmpty, Expression>(std::move(variant));
    case kIndexOf<Condition, Condition::True>:
      // Unit variants carry no payload, so nothing is read and the result cannot fail.
      return Condition(Condition::True{});
    case kIndexOf<Condition, Condition::False>:
      return Condition(Condition::False{});
    case kIndexOf<Condition, Condition::And>:
      return read_single<Condition::And, std::vector<Condition>>(std::move(variant));
    case kIndexOf<Condition, Condition::Or>:
      return read_single<Condition::Or, std::vector<Condition>>(std::move(variant));
    case kIndexOf<Condition, Condition::Not>:
    // Sharing the default with Not gives every path a return value.
    default:  // (read_variant yields no other index)
      return read_single<Condition::Not, Condition>(std::move(variant));
  }
}

}  // namespace

template <json::Writer W>
void write_json(W& w, const Condition& c) {
  tree::write_tree(w, &c);
}

Result<Condition> read_json(json::ValueRef v, json::Is<Condition>) {
  // Nested conditions come back into this function through read_variant_payload, so the counter
  // has to stay alive until the return. The check precedes any reading, so input nested too deeply
  // ends in an error before this level goes further.
  const model_json::ReadDepth depth;
  if (depth.exceeded()) return Error{std::string(model_json::kTooDeep)};
  auto variant = json::read_variant(v, kSpec);
  if (!variant) return std::move(variant).error();
  return read_variant_payload(std::move(*variant));
}

template <json::Writer W>
void write_json(W& w, const Rule& r) {
  w.begin_record("Rule", 3);
  member(w, "condition", r.condition);
  member(w, "on_match", r.on_match);
  member(w, "priority", r.priority);
  w.end_record();
}

Result<Rule> read_json(json::ValueRef v, json::Is<Rule>) {
  Rule rule;
  // The fields are filled in place. On failure the partly filled rule is dropped and only the
  // error leaves the function.
  auto r = json::read_record(v, "Rule", field("condition", rule.condition),
                             field("on_match", rule.on_match), field("priority", rule.priority));
  if (!r) return std::move(r).error();
  return rule;
}

template <json::Writer W>
void write_json(W& w, const RuleSet& r) {
  w.begin_record("RuleSet", 2);
  member(w, "rules", r.rules);
  // The key is "default", which C++ reserves as a keyword, so the member is called default_value.
  // The reader below maps the same pair.
  member(w, "default", r.default_value);
  w.end_record();
}

Result<RuleSet> read_json(json::ValueRef v, json::Is<RuleSet>) {
  RuleSet set;
  auto r = json::read_record(v, "RuleSet", field("rules", set.rules),
                             field("default", set.default_value));
  if (!r) return std::move(r).error();
  return set;
}

namespace tree {

// Writes one node with its variant name and payload. The three branches follow the same tests as
// kKinds, so what is written here has the shape the reader expects; change both together.
template <json::Writer W>
void write_condition_node(W& w, const Condition& c) {
  std::visit(
      [&](const auto& x) {
        using C = std::decay_t<decltype(x)>;
        auto fields = x.fields();
        constexpr std::size_t kCount = std::tuple_size_v<decltype(fields)>;
        if constexpr (kCount == 0) {
          model_json::unit_variant(w, kType, c);
        } else if constexpr (kIsNewtype<C>) {
          model_json::begin_newtype(w, kType, c);
          json::write(w, std::get<0>(fields));
          w.end_newtype_variant();
        } else {
          model_json::begin_tuple_variant(w, kType, c, kCount);
          // The comma fold writes operands strictly left to right, which is the order
          // read_operands takes them in. A Less node gives left, then right, with kCount 2.
          std::apply([&](const auto&... operand) { (json::write(w, operand), ...); }, fields);
          w.end_tuple_variant();
        }
      },
      c.v);
}

// The writer templates are defined in this source file, so other units can link only against the
// writer types instantiated here and below.
VORLA_JSON_FOR_EACH_WRITER(write_condition_node, const Condition&);

}  // namespace tree

VORLA_JSON_FOR_EACH_WRITER(write_json, const Condition&);
VORLA_JSON_FOR_EACH_WRITER(write_json, const Rule&);
VORLA_JSON_FOR_EACH_WRITER(write_json, const RuleSet&);

}  // namespace vorla_client
