/*
 * Turns views of JSON values into checked scalars, filled slots and matched enumeration variants,
 * or into a single error message. The checks compare a value's kind, range, length or name with
 * what the caller wants and build the error from a description of what was found and a phrase for
 * what was expected. Records and tuples go through slots, whose function pointers call back into
 * the typed readers, so nesting recurses and the first failure is handed up unchanged. An
 * enumeration is read in two steps: read_variant settles name and payload shape, then the returned
 * Variant reads the payload.
 */
#include "vorla_client/json/read.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vorla_base/text_escape.hpp"
#include "vorla_client/json/writer.hpp"

namespace vorla_client::json {

using vorla_base::append_quoted_literal;

// ---------------------------------------------------------------------------
// Messages

std::string describe_bool(bool b) {
  return b ? "boolean `true`" : "boolean `false`";
}

std::string describe_unsigned(std::uint64_t u) {
  return "integer `" + std::to_string(u) + "`";
}

std::string describe_negative(std::int64_t i) {
  return "integer `" + std::to_string(i) + "`";
}

// NaN and the infinities are named here, before append_double is reached, since JSON has no number
// text for them. Negative infinity gives "floating point `-inf`".
std::string describe_double(double d) {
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

std::string describe_string(std::string_view s) {
  std::string out = "string ";
  append_quoted_literal(out, s);
  return out;
}

// Scalars show their value, while arrays and objects are named by kind alone, so a message doesn't
// grow with the contents of a container.
std::string describe(ValueRef v) {
  switch (v.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return describe_bool(v.as_bool());
    case Kind::Unsigned:
      return describe_unsigned(v.as_unsigned());
    case Kind::Negative:
      return describe_negative(v.as_negative());
    case Kind::Double:
      return describe_double(v.as_double());
    case Kind::String:
      return describe_string(v.as_string());
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  // Reached only if the kind is none of the enumerators above.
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
// The head brings its own punctuation and trailing space, which lets "invalid type: " and "invalid
// length " share this. The views are copied into the message, so callers may pass temporaries.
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
  // The temporary from to_string lives until the end of this full expression, long enough for
  // two_part to copy it.
  return two_part("invalid length ", std::to_string(count), expected);
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> declared) {
  std::string out = "unknown variant `";
  out += name;
  out += "`, expected ";
  if (declared.size() >= 3) out += "one of ";
  for (std::size_t i = 0; i < declared.size(); ++i) {
    // Two names are joined by "or"; with three or more, "one of " already stands in front and
    // commas suffice.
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

Result<bool> read_json(ValueRef v, Is<bool>) {
  if (!v.is_bool()) return invalid_type(describe(v), expected::kBoolean);
  return v.as_bool();
}

Result<std::string> read_json(ValueRef v, Is<std::string>) {
  if (!v.is_string()) return invalid_type(describe(v), expected::kString);
  return std::string(v.as_string());
}

namespace {

// Integer members: an integer in range; out of range is a bad value, any
// other kind (doubles included, even integral ones) a bad type.
template <class I>
Result<I> read_integer(ValueRef v, std::string_view width) {
  if (v.is_unsigned()) {
    // The maximum is never negative, so widening it to 64 unsigned bits keeps its value and the
    // comparison stays unsigned. For u8, 255 passes and 256 gives "invalid value: integer `256`,
    // expected u8".
    if (v.as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
      return static_cast<I>(v.as_unsigned());
    }
    return invalid_value(describe(v), width);
  }
  if (v.is_negative()) {
    // For unsigned targets the range test is compiled out, so a value of negative kind falls
    // through to the range error: -1 read as u32 is an invalid value, not an invalid type.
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

Result<std::uint8_t> read_json(ValueRef v, Is<std::uint8_t>) {
  return read_integer<std::uint8_t>(v, "u8");
}
Result<std::uint32_t> read_json(ValueRef v, Is<std::uint32_t>) {
  return read_integer<std::uint32_t>(v, "u32");
}
Result<std::uint64_t> read_json(ValueRef v, Is<std::uint64_t>) {
  return read_integer<std::uint64_t>(v, "u64");
}
Result<std::int32_t> read_json(ValueRef v, Is<std::int32_t>) {
  return read_integer<std::int32_t>(v, "i32");
}
Result<std::int64_t> read_json(ValueRef v, Is<std::int64_t>) {
  return read_integer<std::int64_t>(v, "i64");
}

// Looser than the integer readers: whatever is_number accepts is converted, rather than one kind
// being demanded.
Result<double> read_json(ValueRef v, Is<double>) {
  if (!v.is_number()) return invalid_type(describe(v), "f64");
  return v.to_double();
}

// ---------------------------------------------------------------------------
// Records and fixed-length arrays

namespace {

// Members in the order `members` gives them (MemberRef values).
template <class Members>
Result<void> read_member_list(const Members& members, std::span<Slot> slots) {
  constexpr std::size_t kMaxSlots = 64;
  std::array<bool, kMaxSlots> seen{};
  const std::size_t count = std::min(slots.size(), kMaxSlots);
  for (const MemberRef member : members) {
    std::size_t i = 0;
    while (i < count && slots[i].name != member.name) ++i;
    if (i == count) continue;  // undeclared: skipped unexamined
    // Tested before the value is read, so a repeated name is reported even when its second value
    // is malformed too.
    if (seen[i]) return duplicate_field(slots[i].name);
    seen[i] = true;
    auto r = slots[i].read(slots[i].target, member.value());
    if (!r) return r;
  }
  // Runs only after every member was read, so a bad value is reported ahead of a missing field.
  // Missing ones are found in slot order, not document order; an absent optional slot leaves its
  // target as the caller set it.
  for (std::size_t i = 0; i < count; ++i) {
    if (!seen[i] && !slots[i].optional) return missing_field(slots[i].name);
  }
  return {};
}

}  // namespace

Result<void> read_members(ValueRef object, std::span<Slot> slots) {
  return read_member_list(object.members(), slots);
}

Result<void> read_members(std::span<const MemberRef> members, std::span<Slot> slots) {
  return read_member_list(members, slots);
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
  // Serves pairs, whose phrase is fixed, so count plays no part.
  return std::string(expected::kPair);
}

Result<void> read_elements(ValueRef items, std::span<Slot> slots,
                           const LengthExpectation& expectation) {
  const std::size_t size = items.size();
  std::size_t i = 0;
  for (const ValueRef item : items.elements()) {
    // Surplus elements are left unread; only the length check below reports them.
    if (i == slots.size()) break;
    auto r = slots[i].read(slots[i].target, item);
    if (!r) return r;
    ++i;
  }
  // Judged after the reading, so a bad element outranks a wrong length. With three slots, an array
  // of two good elements fills two targets and then fails with "invalid length 2"; targets may
  // therefore be partly written on failure. A slot's optional flag is not consulted here.
  if (size < slots.size()) return invalid_length(size, expectation.phrase(slots.size()));
  if (size > slots.size()) return invalid_length(size, expected::kFewerElements);
  return {};
}

Result<void> read_record(ValueRef v, std::string_view type, std::span<Slot> slots) {
  if (v.is_object()) return read_members(v, slots);
  if (v.is_array()) return read_elements(v, slots, {LengthExpectation::Of::kStruct, type, {}});
  return invalid_type(describe(v), struct_phrase(type));
}

// ---------------------------------------------------------------------------
// Enumerations

Result<Variant> read_variant(ValueRef v, const EnumSpec& spec) {
  std::string_view name;
  const Cell* payload = nullptr;  // none for the bare name
  if (v.is_string()) {
    name = v.as_string();
  } else if (v.is_object()) {
    if (v.size() != 1) return invalid_value(expected::kMap, expected::kMapWithSingleKey);
    // The size check above guarantees that there is a first member to dereference.
    const MemberRef only = *v.members().begin();
    name = only.name;
    payload = only.value().cell();
  } else {
    return invalid_type(describe(v), expected::kStringOrMap);
  }

  std::size_t index = 0;
  while (index < spec.names.size() && spec.names[index] != name) ++index;
  if (index == spec.names.size()) return unknown_variant(name, spec.names);

  switch (spec.kind(index)) {
    case VariantKind::Unit:
      // A unit variant may be written as "A" or as {"A": null}; in the second form the Variant
      // carries a pointer to the null cell.
      if (payload && !ValueRef(payload).is_null())
        return invalid_type(describe(ValueRef(payload)), expected::kUnit);
      break;
    case VariantKind::Newtype:
      // Only the presence of a payload is checked, and even null counts; its type is judged later
      // by Variant::value.
      if (!payload) {
        return invalid_type(expected::kUnitVariantFound, expected::kNewtypeVariant);
      }
      break;
    case VariantKind::Tuple:
      if (!payload) return invalid_type(expected::kUnitVariantFound, expected::kTupleVariant);
      if (!ValueRef(payload).is_array()) {
        return invalid_type(describe(ValueRef(payload)), expected::kTupleVariant);
      }
      // An empty array is refused here and described as null. Any other length passes and is
      // compared with the element count in Variant::elements.
      if (ValueRef(payload).empty()) {
        return invalid_type("null", tuple_variant_phrase(spec.type_name, spec.names[index]));
      }
      break;
    case VariantKind::Record:
      if (!payload) {
        return invalid_type(expected::kUnitVariantFound, expected::kStructVariant);
      }
      // Only the object form is accepted here, unlike read_record, which also takes an array.
      if (!ValueRef(payload).is_object()) {
        return invalid_type(describe(ValueRef(payload)), expected::kStructVariant);
      }
      break;
  }
  return Variant(spec, index, payload);
}

}  // namespace vorla_client::json
