// `PredicateValue`: the leaf of an expression tree, a literal (typed null,
// bool, integer, float, text, date, date-time) or a column reference.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "vorla_client/model/civil_time.hpp"
#include "vorla_client/model/data_type.hpp"
#include "vorla_client/model/identifiers.hpp"

namespace vorla_client {

// A literal or a column reference; the leaf of every expression tree.
struct PredicateValue {
  // Alternatives in declaration order: Null (its data type), Bool, Int, Dec,
  // String, Date, DateTime, Node.
  using Variant = std::variant<DataType, bool, std::int64_t, double, std::string, CivilDate,
                               CivilDateTime, ValueNodeRef>;
  enum Index : std::size_t { kNull, kBool, kInt, kDec, kString, kDate, kDateTime, kNode };
  static constexpr std::array<std::string_view, 8> kVariantNames{
      "Null", "Bool", "Int", "Dec", "String", "Date", "DateTime", "Node"};

  Variant v;

  static PredicateValue null_of(DataType t) { return {Variant(std::in_place_index<kNull>, t)}; }
  static PredicateValue boolean(bool b) { return {Variant(std::in_place_index<kBool>, b)}; }
  static PredicateValue integer(std::int64_t i) { return {Variant(std::in_place_index<kInt>, i)}; }
  static PredicateValue dec(double d) { return {Variant(std::in_place_index<kDec>, d)}; }
  static PredicateValue string(std::string s) {
    return {Variant(std::in_place_index<kString>, std::move(s))};
  }
  static PredicateValue date(CivilDate d) { return {Variant(std::in_place_index<kDate>, d)}; }
  static PredicateValue date_time(CivilDateTime d) {
    return {Variant(std::in_place_index<kDateTime>, d)};
  }
  static PredicateValue node(ValueNodeRef r) {
    return {Variant(std::in_place_index<kNode>, std::move(r))};
  }

  std::size_t index() const noexcept { return v.index(); }
  // The column reference of a `Node` value, else null.
  ValueNodeRef* node_ref() noexcept { return std::get_if<kNode>(&v); }
  const ValueNodeRef* node_ref() const noexcept { return std::get_if<kNode>(&v); }

  // Field by field; a `Dec` holding NaN equals nothing, as doubles go.
  friend bool operator==(const PredicateValue&, const PredicateValue&) = default;
};

}  // namespace vorla_client
