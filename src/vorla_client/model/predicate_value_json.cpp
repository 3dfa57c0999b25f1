// JSON of literal values and data types.
#include <string>

#include "vorla_client/model/civil_time.hpp"
#include "vorla_client/model/json_support.hpp"

namespace vorla_client {
namespace {

using json::VariantKind;
using model_json::begin_newtype;

using model_json::kIndexOf;

// Every value travels as a newtype variant.
constexpr auto kKinds = model_json::variant_kinds<PredicateValue>(
    []<class T>(std::type_identity<T>) { return VariantKind::Newtype; });
// The named indexes of the header stand where the alternatives do.
static_assert(model_json::indexes_match<PredicateValue, DataType, bool, std::int64_t, double, std::string, CivilDate, CivilDateTime, ValueNodeRef>(
    {PredicateValue::kNull, PredicateValue::kBool, PredicateValue::kInt, PredicateValue::kDec, PredicateValue::kString, PredicateValue::kDate, PredicateValue::kDateTime, PredicateValue::kNode}));
constexpr json::EnumSpec kSpec{"PredicateValue", PredicateValue::kVariantNames, kKinds};

// Dates travel as their text; any other JSON value is refused with the
// date's own phrase, and a refused text with the date reader's message.
template <class T, class Parse>
Result<PredicateValue> read_date(json::ValueRef v, std::string_view phrase, Parse parse) {
  if (!v.is_string()) return json::invalid_type(json::describe(v), phrase);
  auto parsed = parse(v.as_string());
  if (!parsed) return std::move(parsed).error();
  return PredicateValue{PredicateValue::Variant(std::in_place_type<T>, *parsed)};
}

// g++ 12 at -O2 with sanitizers reports the move of the new variant into the
// Result as reading an uninitialised std::string of another alternative: a
// false positive inside the inlined std::variant move.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <class T>
Result<PredicateValue> wrap(Result<T>&& r) {
  if (!r) return std::move(r).error();
  return PredicateValue{PredicateValue::Variant(std::in_place_type<T>, std::move(*r))};
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

template <json::Writer W>
void write_json(W& w, DataType t) {
  model_json::write_unit(w, "DataType", kDataTypeNames, t);
}

Result<DataType> read_json(json::ValueRef v, json::Is<DataType>) {
  return json::read_unit_enum<DataType>(v, kDataTypeNames);
}

template <json::Writer W>
void write_json(W& w, const PredicateValue& p) {
  begin_newtype(w, "PredicateValue", p);
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, CivilDate>) {
          w.text(format_civil_date(x));
        } else if constexpr (std::is_same_v<T, CivilDateTime>) {
          w.text(format_civil_date_time(x));
        } else {
          json::write(w, x);
        }
      },
      p.v);
  w.end_newtype_variant();
}

Result<PredicateValue> read_json(json::ValueRef v, json::Is<PredicateValue>) {
  auto variant = json::read_variant(v, kSpec);
  if (!variant) return std::move(variant).error();
  const json::ValueRef payload = std::move(*variant).payload();
  switch (variant->index()) {
    case kIndexOf<PredicateValue, DataType>:
      return wrap(json::read<DataType>(payload));
    case kIndexOf<PredicateValue, bool>:
      return wrap(json::read<bool>(payload));
    case kIndexOf<PredicateValue, std::int64_t>:
      return wrap(json::read<std::int64_t>(payload));
    case kIndexOf<PredicateValue, double>:
      return wrap(json::read<double>(payload));
    case kIndexOf<PredicateValue, std::string>:
      return wrap(json::read<std::string>(payload));
    case kIndexOf<PredicateValue, CivilDate>:
      return read_date<CivilDate>(payload, "a date string", parse_civil_date);
    case kIndexOf<PredicateValue, CivilDateTime>:
      return read_date<CivilDateTime>(payload, "a datetime string",
                                      parse_civil_date_time);
    case kIndexOf<PredicateValue, ValueNodeRef>:
    default:  // (read_variant yields no other index)
      return wrap(json::read<ValueNodeRef>(payload));
  }
}


VORLA_JSON_FOR_EACH_WRITER(write_json, DataType);
VORLA_JSON_FOR_EACH_WRITER(write_json, const PredicateValue&);
}  // namespace vorla_client
