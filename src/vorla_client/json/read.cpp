#include "vorla_client/json/read.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vorla_client/json/writer.hpp"
#include "vorla_client/text_escape.hpp"

namespace vorla_client::json {

// ---------------------------------------------------------------------------
// Messages

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Unsigned:
      return "integer `" + std::to_string(v.as_unsigned()) + "`";
    case Value::Kind::Negative:
      return "integer `" + std::to_string(v.as_negative()) + "`";
    case Value::Kind::Double: {
      const double d = v.as_double();
      std::string out = "floating point `";
      if (std::isnan(d)) {
        out += "NaN";
      } else if (std::isinf(d)) {
        out += d < 0 ? "-inf" : "inf";
      } else {
        append_double(out, d);
      }
      out += '`';
      return out;
    }
    case Value::Kind::String: {
      std::string out = "string ";
      append_quoted_literal(out, v.as_string());
      return out;
    }
    case Value::Kind::Array:
      return "sequence";
    case Value::Kind::Object:
      return "map";
  }
  return {};
}

std::string tuple_variant_phrase(std::string_view type, std::string_view variant) {
  std::string out = "tuple variant ";
  out += type;
  out += "::";
  out += variant;
  return out;
}

std::string tuple_variant_length_phrase(std::string_view type, std::string_view variant,
                                        std::size_t count) {
  return tuple_variant_phrase(type, variant) + " with " + std::to_string(count) + " elements";
}

std::string struct_phrase(std::string_view type) {
  return "struct " + std::string(type);
}

std::string struct_length_phrase(std::string_view type, std::size_t count) {
  return struct_phrase(type) + " with " + std::to_string(count) + " elements";
}

namespace {
Error two_part(std::string_view head, std::string_view found, std::string_view expected) {
  std::string out(head);
  out += found;
  out += ", expected ";
  out += expected;
  return Error{std::move(out)};
}
}  // namespace

Error invalid_type(std::string_view found, std::string_view expected) {
  return two_part("invalid type: ", found, expected);
}

Error invalid_value(std::string_view found, std::string_view expected) {
  return two_part("invalid value: ", found, expected);
}

Error invalid_length(std::size_t count, std::string_view expected) {
  return two_part("invalid length ", std::to_string(count), expected);
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> declared) {
  std::string out = "unknown variant `";
  out += name;
  out += "`, expected ";
  if (declared.size() >= 3) out += "one of ";
  for (std::size_t i = 0; i < declared.size(); ++i) {
    if (i > 0) out += declared.size() == 2 ? " or " : ", ";
    out += '`';
    out += declared[i];
    out += '`';
  }
  return Error{std::move(out)};
}

Error missing_field(std::string_view name) {
  return Error{"missing field `" + std::string(name) + "`"};
}

Error duplicate_field(std::string_view name) {
  return Error{"duplicate field `" + std::string(name) + "`"};
}

// ---------------------------------------------------------------------------
// Scalars

Result<bool> read_json(Value&& v, Is<bool>) {
  if (!v.is_bool()) return invalid_type(describe(v), expected::kBoolean);
  return v.as_bool();
}

Result<std::string> read_json(Value&& v, Is<std::string>) {
  if (!v.is_string()) return invalid_type(describe(v), expected::kString);
  return std::move(v.as_string());
}

namespace {

// Integer members: an integer in range; out of range is a bad value, any
// other kind (doubles included, even integral ones) a bad type.
template <class I>
Result<I> read_integer(const Value& v, std::string_view width) {
  if (v.is_unsigned()) {
    if (v.as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
      return static_cast<I>(v.as_unsigned());
    }
    return invalid_value(describe(v), width);
  }
  if (v.is_negative()) {
    if constexpr (std::is_signed_v<I>) {
      if (v.as_negative() >= static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
        return static_cast<I>(v.as_negative());
      }
    }
    return invalid_value(describe(v), width);
  }
  return invalid_type(describe(v), width);
}

}  // namespace

Result<std::uint8_t> read_json(Value&& v, Is<std::uint8_t>) {
  return read_integer<std::uint8_t>(v, "u8");
}
Result<std::uint32_t> read_json(Value&& v, Is<std::uint32_t>) {
  return read_integer<std::uint32_t>(v, "u32");
}
Result<std::uint64_t> read_json(Value&& v, Is<std::uint64_t>) {
  return read_integer<std::uint64_t>(v, "u64");
}
Result<std::int32_t> read_json(Value&& v, Is<std::int32_t>) {
  return read_integer<std::int32_t>(v, "i32");
}
Result<std::int64_t> read_json(Value&& v, Is<std::int64_t>) {
  return read_integer<std::int64_t>(v, "i64");
}

Result<double> read_json(Value&& v, Is<double>) {
  if (!v.is_number()) return invalid_type(describe(v), "f64");
  return v.to_double();
}

// ---------------------------------------------------------------------------
// Records and fixed-length arrays

Result<void> read_members(Object&& object, std::span<Slot> slots) {
  return read_members(std::span<Member>(object.begin(), object.end()), slots);
}

Result<void> read_members(std::span<Member> members, std::span<Slot> slots) {
  constexpr std::size_t kMaxSlots = 64;
  std::array<bool, kMaxSlots> seen{};
  const std::size_t count = std::min(slots.size(), kMaxSlots);
  for (Member& member : members) {
    std::size_t i = 0;
    while (i < count && slots[i].name != member.name) ++i;
    if (i == count) continue;  // undeclared: skipped unexamined
    if (seen[i]) return duplicate_field(slots[i].name);
    seen[i] = true;
    auto r = slots[i].read(slots[i].target, std::move(member.value));
    if (!r) return r;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!seen[i] && !slots[i].optional) return missing_field(slots[i].name);
  }
  return {};
}

std::string LengthExpectation::phrase(std::size_t count) const {
  switch (of) {
    case Of::kTupleVariant:
      return tuple_variant_length_phrase(type, variant, count);
    case Of::kStruct:
      return struct_length_phrase(type, count);
    case Of::kPair:
      break;
  }
  return std::string(expected::kPair);
}

Result<void> read_elements(Array&& items, std::span<Slot> slots,
                           const LengthExpectation& expectation) {
  const std::size_t present = std::min(items.size(), slots.size());
  for (std::size_t i = 0; i < present; ++i) {
    auto r = slots[i].read(slots[i].target, std::move(items[i]));
    if (!r) return r;
  }
  if (items.size() < slots.size()) {
    return invalid_length(items.size(), expectation.phrase(slots.size()));
  }
  if (items.size() > slots.size()) return invalid_length(items.size(), expected::kFewerElements);
  return {};
}

Result<void> read_record(Value&& v, std::string_view type, std::span<Slot> slots) {
  if (v.is_object()) return read_members(std::move(v.as_object()), slots);
  if (v.is_array()) {
    return read_elements(std::move(v.as_array()), slots,
                         {LengthExpectation::Of::kStruct, type, {}});
  }
  return invalid_type(describe(v), struct_phrase(type));
}

// ---------------------------------------------------------------------------
// Enumerations

Result<Variant> read_variant(Value&& v, const EnumSpec& spec) {
  std::string_view name;
  Value payload;
  bool has_payload = false;
  if (v.is_string()) {
    name = v.as_string();
  } else if (v.is_object()) {
    Object& object = v.as_object();
    if (object.size() != 1) return invalid_value(expected::kMap, expected::kMapWithSingleKey);
    name = object[0].name;
    payload = std::move(object[0].value);
    has_payload = true;
  } else {
    return invalid_type(describe(v), expected::kStringOrMap);
  }

  std::size_t index = 0;
  while (index < spec.names.size() && spec.names[index] != name) ++index;
  if (index == spec.names.size()) return unknown_variant(name, spec.names);

  switch (spec.kind(index)) {
    case VariantKind::Unit:
      if (has_payload && !payload.is_null())
        return invalid_type(describe(payload), expected::kUnit);
      break;
    case VariantKind::Newtype:
      if (!has_payload) {
        return invalid_type(expected::kUnitVariantFound, expected::kNewtypeVariant);
      }
      break;
    case VariantKind::Tuple:
      if (!has_payload) return invalid_type(expected::kUnitVariantFound, expected::kTupleVariant);
      if (!payload.is_array()) return invalid_type(describe(payload), expected::kTupleVariant);
      if (payload.as_array().empty()) {
        return invalid_type("null", tuple_variant_phrase(spec.type_name, spec.names[index]));
      }
      break;
    case VariantKind::Record:
      if (!has_payload) {
        return invalid_type(expected::kUnitVariantFound, expected::kStructVariant);
      }
      if (!payload.is_object()) return invalid_type(describe(payload), expected::kStructVariant);
      break;
  }
  return Variant(spec, index, std::move(payload));
}

}  // namespace vorla_client::json
