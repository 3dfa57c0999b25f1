// Reading model values from a read-only document (document.hpp). Each
// reader takes a view of a value and gives the model value or one message,
// unchanged from the innermost failing reader: no position, no path.
// Strings are copied out of the document; a value kept as JSON becomes an
// owned copy of just that value.
//
// A model type's reader is one overload of `read_json(ValueRef, Is<T>)`
// found by argument-dependent lookup; `json::read<T>(v)` dispatches to it
// and covers the standard shapes (bool, text, u8/u32/u64/i32/i64, double,
// vector, pair, optional, unique_ptr). Typical readers:
//
//   // Record (accepts the object form and the array form).
//   Result<SortOptions> read_json(json::ValueRef v, json::Is<SortOptions>) {
//     SortOptions o;
//     auto r = json::read_record(v, "SortOptions",
//                                json::field("descending", o.descending),
//                                json::field("nulls_last", o.nulls_last),
//                                json::field("maintain_order", o.maintain_order));
//     if (!r) return std::move(r).error();
//     return o;
//   }
//
//   // Enumeration: names and kinds in declaration order, then one case per
//   // variant.
//   constexpr std::string_view kNames[] = {"Equals", "Not", "Between"};
//   constexpr json::VariantKind kKinds[] = {Tuple, Newtype, Record};
//   constexpr json::EnumSpec kCondition{"Condition", kNames, kKinds};
//   Result<Condition> read_json(json::ValueRef v, json::Is<Condition>) {
//     auto variant = json::read_variant(v, kCondition);
//     if (!variant) return std::move(variant).error();
//     switch (variant->index()) {
//       case 0: {  // tuple variant
//         auto t = std::move(*variant).elements<Expression, Expression, bool>();
//         if (!t) return std::move(t).error();
//         auto& [left, right, trailing] = *t; ...
//       }
//       case 1: {  // single-value variant
//         auto inner = std::move(*variant).value<Condition>(); ...
//       }
//       case 2: {  // record variant
//         Between b;
//         auto r = std::move(*variant).fields(json::field("low", b.low),
//                                              json::field("high", b.high)); ...
//       }
//     }
//   }
//
//   // Unit-variant enumeration.
//   auto mode = json::read_unit_enum<RoundMode>(v, kRoundModeNames);
//
// `json::field(name, std::optional<T>&)` declares an optional member (absent
// or null: none); `json::required(name, std::optional<T>&)` a required one
// for types without a default constructor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "vorla_base/result.hpp"
#include "vorla_client/json/document.hpp"
#include "vorla_client/json/value.hpp"

namespace vorla_client::json {

using vorla_base::Error;
using vorla_base::Result;

// ---------------------------------------------------------------------------
// Messages

// The description of an offending value: `null`, "boolean `true`",
// "integer `-1`", "floating point `2.0`", `string "a"`, `sequence`, `map`.
std::string describe(ValueRef v);
// The same for scalars known by kind, for callers that hold no document.
std::string describe_bool(bool b);
std::string describe_unsigned(std::uint64_t u);
std::string describe_negative(std::int64_t i);
std::string describe_double(double d);
std::string describe_string(std::string_view s);

// Phrases of what was expected, and the description of a variant name given
// without the payload its variant needs.
namespace expected {
inline constexpr std::string_view kStringOrMap = "string or map";
inline constexpr std::string_view kMapWithSingleKey = "map with a single key";
inline constexpr std::string_view kUnit = "unit";
inline constexpr std::string_view kNewtypeVariant = "newtype variant";
inline constexpr std::string_view kTupleVariant = "tuple variant";
inline constexpr std::string_view kStructVariant = "struct variant";
inline constexpr std::string_view kFewerElements = "fewer elements in array";
inline constexpr std::string_view kSequence = "a sequence";
inline constexpr std::string_view kPair = "a tuple of size 2";
inline constexpr std::string_view kBoolean = "a boolean";
inline constexpr std::string_view kString = "a string";
inline constexpr std::string_view kUnitVariantFound = "unit variant";
inline constexpr std::string_view kMap = "map";
}  // namespace expected

// "tuple variant Condition::Equals" and "... with 3 elements".
std::string tuple_variant_phrase(std::string_view type, std::string_view variant);
std::string tuple_variant_length_phrase(std::string_view type, std::string_view variant,
                                        std::size_t count);
// "struct SortOptions" and "struct SortOptions with 3 elements".
std::string struct_phrase(std::string_view type);
std::string struct_length_phrase(std::string_view type, std::size_t count);

Error invalid_type(std::string_view found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error invalid_length(std::size_t count, std::string_view expected);
// "unknown variant `x`, expected `A`" / "`A` or `B`" / "one of `A`, `B`, `C`".
Error unknown_variant(std::string_view name, std::span<const std::string_view> declared);
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);

// ---------------------------------------------------------------------------
// Dispatch

template <class T>
struct Is {};

template <class T>
Result<T> read(ValueRef v);

Result<bool> read_json(ValueRef v, Is<bool>);
Result<std::string> read_json(ValueRef v, Is<std::string>);
Result<std::uint8_t> read_json(ValueRef v, Is<std::uint8_t>);
Result<std::uint32_t> read_json(ValueRef v, Is<std::uint32_t>);
Result<std::uint64_t> read_json(ValueRef v, Is<std::uint64_t>);
Result<std::int32_t> read_json(ValueRef v, Is<std::int32_t>);
Result<std::int64_t> read_json(ValueRef v, Is<std::int64_t>);
Result<double> read_json(ValueRef v, Is<double>);
// An owned copy of the value, unchecked.
inline Result<Value> read_json(ValueRef v, Is<Value>) {
  return to_value(v);
}

template <class T>
Result<std::vector<T>> read_json(ValueRef v, Is<std::vector<T>>) {
  if (!v.is_array()) return invalid_type(describe(v), expected::kSequence);
  std::vector<T> out;
  out.reserve(v.size());
  for (const ValueRef item : v.elements()) {
    auto r = read<T>(item);
    if (!r) return std::move(r).error();
    out.push_back(std::move(*r));
  }
  return out;
}

template <class T>
Result<std::optional<T>> read_json(ValueRef v, Is<std::optional<T>>) {
  if (v.is_null()) return std::optional<T>();
  auto r = read<T>(v);
  if (!r) return std::move(r).error();
  return std::optional<T>(std::move(*r));
}

// An owned child reads as the child.
template <class T>
Result<std::unique_ptr<T>> read_json(ValueRef v, Is<std::unique_ptr<T>>) {
  auto r = read<T>(v);
  if (!r) return std::move(r).error();
  return std::make_unique<T>(std::move(*r));
}

template <class T>
Result<T> read(ValueRef v) {
  return read_json(v, Is<T>{});
}

// ---------------------------------------------------------------------------
// Slots: where a member or element goes once read. Built by `field`,
// `required` and internally for tuples; consumed by the readers below.

struct Slot {
  std::string_view name;  // member name; empty for elements
  bool optional = false;  // may be absent from an object
  void* target = nullptr;
  Result<void> (*read)(void* target, ValueRef v) = nullptr;
};

namespace detail {
template <class T>
Result<void> read_to(void* target, ValueRef v) {
  auto r = json::read<T>(v);
  if (!r) return std::move(r).error();
  *static_cast<T*>(target) = std::move(*r);
  return {};
}
template <class T>
Result<void> read_to_optional(void* target, ValueRef v) {
  auto r = json::read<T>(v);
  if (!r) return std::move(r).error();
  static_cast<std::optional<T>*>(target)->emplace(std::move(*r));
  return {};
}
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

// A member read by its type into `target`; a std::optional target makes an
// optional member.
template <class T>
Slot field(std::string_view name, T& target) {
  return Slot{name, detail::IsOptional<T>::value, &target, &detail::read_to<T>};
}

// A required member of a type without default constructor.
template <class T>
Slot required(std::string_view name, std::optional<T>& target) {
  return Slot{name, false, &target, &detail::read_to_optional<T>};
}

// ---------------------------------------------------------------------------
// Records

// Members into the slots: in the order given, a declared name met twice
// refused, undeclared names skipped unexamined, then the first required
// slot not met reported missing. The span form serves members gathered
// by the caller (reordered, or from several objects), where names may
// repeat.
Result<void> read_members(std::span<const MemberRef> members, std::span<Slot> slots);
// `object` must be an object.
Result<void> read_members(ValueRef object, std::span<Slot> slots);

// A record from an object or an array of exactly slots.size() values.
Result<void> read_record(ValueRef v, std::string_view type, std::span<Slot> slots);

template <class... Slots>
Result<void> read_record(ValueRef v, std::string_view type, Slots... slots) {
  std::array<Slot, sizeof...(Slots)> all{slots...};
  return read_record(v, type, std::span<Slot>(all));
}

// ---------------------------------------------------------------------------
// Fixed-length arrays (tuple variants, pairs)

// What a too-short array is measured against.
struct LengthExpectation {
  enum class Of : std::uint8_t { kTupleVariant, kStruct, kPair };
  Of of;
  std::string_view type;
  std::string_view variant;
  std::string phrase(std::size_t count) const;
};

// Reads the elements of the array `items` in order into the slots, then
// judges the length.
Result<void> read_elements(ValueRef items, std::span<Slot> slots,
                           const LengthExpectation& expectation);

namespace detail {
template <class... Ts, std::size_t... I>
Result<std::tuple<Ts...>> read_tuple(ValueRef items, const LengthExpectation& expectation,
                                     std::index_sequence<I...>) {
  std::tuple<std::optional<Ts>...> parts;
  std::array<Slot, sizeof...(Ts)> slots{
      Slot{{}, false, &std::get<I>(parts), &read_to_optional<Ts>}...};
  auto r = read_elements(items, slots, expectation);
  if (!r) return std::move(r).error();
  return std::tuple<Ts...>(std::move(*std::get<I>(parts))...);
}
}  // namespace detail

template <class A, class B>
Result<std::pair<A, B>> read_json(ValueRef v, Is<std::pair<A, B>>) {
  if (!v.is_array()) return invalid_type(describe(v), expected::kPair);
  auto t = detail::read_tuple<A, B>(v, {LengthExpectation::Of::kPair, {}, {}},
                                    std::index_sequence_for<A, B>{});
  if (!t) return std::move(t).error();
  return std::pair<A, B>(std::move(std::get<0>(*t)), std::move(std::get<1>(*t)));
}

// ---------------------------------------------------------------------------
// Enumerations (externally tagged)

enum class VariantKind : std::uint8_t { Unit, Newtype, Tuple, Record };

struct EnumSpec {
  std::string_view type_name;
  std::span<const std::string_view> names;  // declaration order
  std::span<const VariantKind> kinds;       // empty: all unit variants
  VariantKind kind(std::size_t i) const { return kinds.empty() ? VariantKind::Unit : kinds[i]; }
};

// A matched variant whose payload has the shape its kind needs. A unit
// variant has no payload; the others' accessors need one.
class Variant {
 public:
  // `payload` is null for a unit variant.
  Variant(const EnumSpec& spec, std::size_t index, const Cell* payload)
      : spec_(&spec), index_(index), payload_(payload) {}

  std::size_t index() const noexcept { return index_; }
  std::string_view name() const noexcept { return spec_->names[index_]; }

  // Single-value variant: the payload read as T.
  template <class T>
  Result<T> value() && {
    return read<T>(ValueRef(payload_));
  }
  // Tuple variant: exactly sizeof...(Ts) elements, each read by its type.
  template <class... Ts>
  Result<std::tuple<Ts...>> elements() && {
    return detail::read_tuple<Ts...>(
        ValueRef(payload_),
        {LengthExpectation::Of::kTupleVariant, spec_->type_name, name()},
        std::index_sequence_for<Ts...>{});
  }
  // Record variant: the members of the payload object into the slots.
  template <class... Slots>
  Result<void> fields(Slots... slots) && {
    std::array<Slot, sizeof...(Slots)> all{slots...};
    return read_members(ValueRef(payload_), all);
  }
  // The payload as it is.
  ValueRef payload() && { return ValueRef(payload_); }

 private:
  const EnumSpec* spec_;
  std::size_t index_;
  // A plain pointer rather than an optional view: the variant is handed on
  // in registers.
  const Cell* payload_;
};

// The enumeration's shape, the variant name, then the payload's shape for
// the variant's kind.
Result<Variant> read_variant(ValueRef v, const EnumSpec& spec);

// An enumeration of unit variants only, as E's value of the variant's
// position.
template <class E>
Result<E> read_unit_enum(ValueRef v, std::span<const std::string_view> names) {
  const EnumSpec spec{{}, names, {}};
  auto variant = read_variant(v, spec);
  if (!variant) return std::move(variant).error();
  return static_cast<E>(variant->index());
}

}  // namespace vorla_client::json
