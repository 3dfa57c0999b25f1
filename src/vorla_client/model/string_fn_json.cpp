// JSON of string functions.
#include "vorla_client/model/json_support.hpp"

namespace vorla_client {
namespace {

using json::field;
using json::VariantKind;
using model_json::member;

using model_json::kIndexOf;

// The payload shapes, as write_json below writes them.
constexpr auto kKinds = model_json::variant_kinds<StringFn>([]<class A>(std::type_identity<A>) {
  // Uppercase and Lowercase are the Newtype ones; the other seven alternatives are records.
  return model_json::kIsUnary<A> ? VariantKind::Newtype : VariantKind::Record;
});
constexpr json::EnumSpec kSpec{"StringFn", StringFn::kVariantNames, kKinds};
constexpr std::string_view kType = "StringFn";
// read_json names some alternatives and reads the rest alike: a new one
// must be placed there first.
static_assert(std::variant_size_v<StringFn::Variant> == 9);

// The name of the second member of the two-member variants.
template <class T>
constexpr std::string_view second_member() {
  // Shared by write_json and read_pair, so a key cannot differ between the two directions. The
  // final "chars" serves the three Strip forms, but it would also catch a new two-member type,
  // which therefore needs its own test here if its key differs.
  if constexpr (std::is_same_v<T, StringFn::Zfill>) return "len";
  if constexpr (std::is_same_v<T, StringFn::StripPrefix>) return "prefix";
  if constexpr (std::is_same_v<T, StringFn::StripSuffix>) return "suffix";
  return "chars";
}

// Reads an alternative made of `input` and one more expression. T decides both the key looked up
// and the type built: for StripPrefix the keys are "input" and "prefix".
template <class T>
Result<StringFn> read_pair(json::Variant&& variant) {
  Expression input, second;
  auto r = std::move(variant).fields(field("input", input), field(second_member<T>(), second));
  if (!r) return std::move(r).error();
  // Relies on T declaring `input` first; both members have the same type, so the compiler would
  // not notice a swap.
  return StringFn{T{std::move(input), std::move(second)}};
}

}  // namespace

template <json::Writer W>
void write_json(W& w, const StringFn& f) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (model_json::kIsUnary<T>) {
          model_json::write_unary(w, kType, f, x.input);
        } else if constexpr (std::is_same_v<T, StringFn::ReplaceN>) {
          model_json::begin_record_variant(w, kType, f, 5);
          member(w, "input", x.input);
          member(w, "pattern", x.pattern);
          member(w, "value", x.value);
          member(w, "literal", x.literal);
          // An empty `n`, which means all occurrences, is still written as a member, so the count
          // stays 5.
          member(w, "n", x.n);
          w.end_record_variant();
        } else {
          model_json::begin_record_variant(w, kType, f, 2);
          member(w, "input", x.input);
          // fields() lists the members in VORLA_FIELDS order, so element 1 is the operand after
          // `input`: `len` for Zfill, `suffix` for StripSuffix. This lets one branch write all six
          // two-member types.
          member(w, second_member<T>(), std::get<1>(x.fields()));
          w.end_record_variant();
        }
      },
      f.v);
}

Result<StringFn> read_json(json::ValueRef v, json::Is<StringFn>) {
  auto variant = json::read_variant(v, kSpec);
  if (!variant) return std::move(variant).error();
  const std::size_t index = variant->index();
  switch (index) {
    case kIndexOf<StringFn, StringFn::Zfill>:
      return read_pair<StringFn::Zfill>(std::move(*variant));
    case kIndexOf<StringFn, StringFn::ReplaceN>: {
      Expression input, pattern, value;
      bool literal = false;
      std::optional<std::int64_t> n;
      auto r = std::move(*variant).fields(field("input", input), field("pattern", pattern),
                                          field("value", value), field("literal", literal),
                                          field("n", n));
      if (!r) return std::move(r).error();
      // The three expressions are interchangeable to the compiler; only their order here, that of
      // the declaration, puts pattern and value in the right places.
      return StringFn{
          StringFn::ReplaceN{std::move(input), std::move(pattern), std::move(value), literal, n}};
    }
    // The Strip forms have identical members and differ only in their template number. The type
    // given to read_pair must therefore repeat the one in the case label, or text would be
    // stripped at the wrong end without any compile error.
    case kIndexOf<StringFn, StringFn::StripChars>:
      return read_pair<StringFn::StripChars>(std::move(*variant));
    case kIndexOf<StringFn, StringFn::StripCharsEnd>:
      return read_pair<StringFn::StripCharsEnd>(std::move(*variant));
    case kIndexOf<StringFn, StringFn::StripCharsStart>:
      return read_pair<StringFn::StripCharsStart>(std::move(*variant));
    case kIndexOf<StringFn, StringFn::StripPrefix>:
      return read_pair<StringFn::StripPrefix>(std::move(*variant));
    case kIndexOf<StringFn, StringFn::StripSuffix>:
      return read_pair<StringFn::StripSuffix>(std::move(*variant));
    // Only Uppercase and Lowercase are left for this branch. A record alternative without a case
    // of its own would end up here and be read as unary.
    default:
      return model_json::read_unary<StringFn>(std::move(*variant));
  }
}


// Instantiates the template defined above for use from other source files.
VORLA_JSON_FOR_EACH_WRITER(write_json, const StringFn&);
}  // namespace vorla_client
