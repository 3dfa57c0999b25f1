// Helpers shared by the JSON readers and writers of the expression family.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "vorla_client/model/expression_json.hpp"

namespace vorla_client::model_json {

// The position of the alternative `A` in `Sum::Variant`; a compile error
// unless `A` is exactly one of its alternatives. Readers switch on these, not
// on numbers, so that a new alternative cannot shift a case.
template <class A, class... Ts>
consteval std::size_t position_in(std::type_identity<std::variant<Ts...>>) {
  constexpr bool kSame[] = {std::is_same_v<A, Ts>...};
  static_assert((std::size_t{std::is_same_v<A, Ts>} + ...) == 1,
                "not exactly one alternative of the variant");
  std::size_t i = 0;
  while (!kSame[i]) ++i;
  return i;
}
template <class Sum, class A>
inline constexpr std::size_t kIndexOf =
    position_in<A>(std::type_identity<typename Sum::Variant>{});

// The variant table of `Sum` under the type name `type`: its names, and the
// payload kind of each alternative from `kind_of(std::type_identity<A>{})`,
// so that the kinds follow the alternatives' types, not their positions.
template <class Sum, class KindOf>
consteval auto variant_kinds(KindOf kind_of) {
  using V = typename Sum::Variant;
  static_assert(Sum::kVariantNames.size() == std::variant_size_v<V>,
                "one name per alternative");
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<json::VariantKind, sizeof...(I)>{
        kind_of(std::type_identity<std::variant_alternative_t<I, V>>{})...};
  }(std::make_index_sequence<std::variant_size_v<V>>{});
}

// True when each named index `Sum::k...` given as `indexes` is the position
// of the matching alternative in `As`.
template <class Sum, class... As>
consteval bool indexes_match(std::initializer_list<std::size_t> indexes) {
  const std::size_t positions[] = {kIndexOf<Sum, As>...};
  std::size_t i = 0;
  for (std::size_t index : indexes) {
    if (index != positions[i++]) return false;
  }
  return indexes.size() == sizeof...(As) && sizeof...(As) == std::variant_size_v<typename Sum::Variant>;
}

// The unit-variant enumeration `e` under the type name `type`.
template <json::Writer W, class E, std::size_t N>
void write_unit(W& w, std::string_view type,
                const std::array<std::string_view, N>& names, E e) {
  const auto i = static_cast<std::size_t>(e);
  w.unit_variant(type, static_cast<std::uint32_t>(i), names[i]);
}

// The variant headers of the sum `s`, named by its active alternative.
template <json::Writer W, class Sum>
void unit_variant(W& w, std::string_view type, const Sum& s) {
  w.unit_variant(type, static_cast<std::uint32_t>(s.v.index()), Sum::kVariantNames[s.v.index()]);
}
template <json::Writer W, class Sum>
void begin_newtype(W& w, std::string_view type, const Sum& s) {
  w.begin_newtype_variant(type, static_cast<std::uint32_t>(s.v.index()),
                          Sum::kVariantNames[s.v.index()]);
}
template <json::Writer W, class Sum>
void begin_record_variant(W& w, std::string_view type, const Sum& s,
                          std::size_t count) {
  w.begin_record_variant(type, static_cast<std::uint32_t>(s.v.index()),
                         Sum::kVariantNames[s.v.index()], count);
}
template <json::Writer W, class Sum>
void begin_tuple_variant(W& w, std::string_view type, const Sum& s,
                         std::size_t count) {
  w.begin_tuple_variant(type, static_cast<std::uint32_t>(s.v.index()),
                        Sum::kVariantNames[s.v.index()], count);
}

// One member of a record or record variant.
template <json::Writer W, class T>
void member(W& w, std::string_view name, const T& value) {
  w.field(name);
  json::write(w, value);
}

// True for the one-operand payload templates.
template <class T>
inline constexpr bool kIsUnary = false;
template <class Owner, std::size_t I, class Child>
inline constexpr bool kIsUnary<UnaryOf<Owner, I, Child>> = true;

// The one-operand alternative of `Sum` at `index`, holding `input`.
// `index` always names such an alternative (it comes from the variant
// tables of the readers); anything else is a programming error.
template <class Sum, class Child, std::size_t I = 0>
Sum make_unary(std::size_t index, Child&& input) {
  using V = typename Sum::Variant;
  if constexpr (I == std::variant_size_v<V>) {
    std::abort();
  } else {
    using A = std::variant_alternative_t<I, V>;
    if constexpr (kIsUnary<A>) {
      if (index == I) return Sum{V(std::in_place_index<I>, A{std::move(input)})};
    }
    return make_unary<Sum, Child, I + 1>(index, std::move(input));
  }
}

// A one-operand variant: the operand is the whole payload.
template <json::Writer W, class Sum>
void write_unary(W& w, std::string_view type, const Sum& s,
                 const Box<Expression>& input) {
  begin_newtype(w, type, s);
  json::write(w, input);
  w.end_newtype_variant();
}
template <class Sum>
Result<Sum> read_unary(json::Variant&& variant) {
  const std::size_t index = variant.index();
  auto input = std::move(variant).value<Expression>();
  if (!input) return std::move(input).error();
  return make_unary<Sum>(index, std::move(*input));
}

// Messages of the reader beyond the shared templates.
inline constexpr std::string_view kNeedsOneElement = "Expected vector to have at least one element";

// Bounds the depth of nested expression and condition readers, which
// recurse: the text reader already bounds documents from text (128 levels
// of nesting), this bounds documents built in code, with room to spare on
// small thread stacks.
class ReadDepth {
 public:
  static constexpr int kMax = 256;
  ReadDepth() noexcept { ++depth_; }
  ~ReadDepth() { --depth_; }
  ReadDepth(const ReadDepth&) = delete;
  ReadDepth& operator=(const ReadDepth&) = delete;
  bool exceeded() const noexcept { return depth_ > kMax; }

 private:
  static thread_local int depth_;
};

inline constexpr std::string_view kTooDeep = "recursion limit exceeded";

}  // namespace vorla_client::model_json
