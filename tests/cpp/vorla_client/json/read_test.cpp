// The reading toolkit, with one worked example of each model shape: a
// record (with its array form), a unit-variant enumeration, and an
// enumeration with single-value, tuple and record variants.
#include "vorla_client/json/read.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorla_client/json/document.hpp"
#include "vorla_client/json/writer.hpp"
#include "vorla_client/model/identifiers_json.hpp"

namespace vorla_client {
namespace example {

// Record with three members.
struct SortOptions {
  // A bool starts at false but does not fall back to it: a member absent from the object form is
  // an error, as `{"descending":true}` shows with "missing field `nulls_last`".
  bool descending = false;
  bool nulls_last = false;
  bool maintain_order = false;
  bool operator==(const SortOptions&) const = default;
};

// The `Is<SortOptions>` argument carries the target type. Overloads cannot differ in return type
// alone, so this tag is what lets the `read_json` functions taking the same `ValueRef` stand side
// by side.
Result<SortOptions> read_json(json::ValueRef v, json::Is<SortOptions>) {
  SortOptions o;
  // The order of the fields is also the order of the array form: `[true,false,false]` sets
  // `descending` to true. The name passed here turns up in messages such as "expected struct
  // SortOptions with 3 elements".
  auto r = json::read_record(v, "SortOptions", json::field("descending", o.descending),
                             json::field("nulls_last", o.nulls_last),
                             json::field("maintain_order", o.maintain_order));
  if (!r) return std::move(r).error();
  return o;
}

// The count given to `begin_record` equals the number of members written below it, so a new member
// means changing both. The comma operator runs left to right, which puts the name before its
// value.
void write_json(json::JsonWriter& w, const SortOptions& o) {
  w.begin_record("SortOptions", 3);
  w.field("descending"), json::write(w, o.descending);
  w.field("nulls_last"), json::write(w, o.nulls_last);
  w.field("maintain_order"), json::write(w, o.maintain_order);
  w.end_record();
}

// Unit-variant enumeration.
enum class RoundMode { HalfToEven, HalfAwayFromZero };
// Names stand at the position of their enumerator: HalfAwayFromZero has value 1 and uses entry 1.
// Both the reader and the writer rely on that position, so reordering one list without the other
// would swap the meanings silently.
constexpr std::string_view kRoundModeNames[] = {"HalfToEven", "HalfAwayFromZero"};

// Takes the bare name and also the one-member object with a null payload, so `{"HalfToEven":null}`
// reads like `"HalfToEven"`. The writer gives back the bare name for both.
Result<RoundMode> read_json(json::ValueRef v, json::Is<RoundMode>) {
  return json::read_unit_enum<RoundMode>(v, kRoundModeNames);
}

// The enumerator's value indexes the name table directly, so `m` must be one of the declared
// enumerators.
void write_json(json::JsonWriter& w, RoundMode m) {
  const auto i = static_cast<std::uint32_t>(m);
  w.unit_variant("RoundMode", i, kRoundModeNames[i]);
}

// Enumeration of every variant kind: unit, single-value (an owned child),
// tuple of three, record with a required and an optional member.
struct Condition {
  // Empty on purpose: it holds index 0 of the variant for a case that carries no data.
  struct Always {};
  struct Not {
    // A Condition cannot hold another Condition by value, since its size would then depend on
    // itself; the pointer breaks that cycle. It also makes Condition move-only, which is why the
    // reader moves its parts.
    std::unique_ptr<Condition> inner;
  };
  struct Equals {
    ValueNodeRef left;
    ValueNodeRef right;
    bool trailing;
  };
  struct RowNumber {
    // The 0 is a starting value, not a default for the input: `{"RowNumber":{}}` is refused with
    // "missing field `offset`".
    std::int64_t offset = 0;
    // An absent `alias` and a null one both leave this empty, and the writer shows both as null.
    std::optional<std::string> alias;
  };
  // The order of the alternatives is the variant index. The name table, the kind table and the
  // switch in the reader follow the same order, so an alternative added or moved here has to be
  // matched in those places.
  std::variant<Always, Not, Equals, RowNumber> v;
};

constexpr std::string_view kConditionNames[] = {"Always", "Not", "Equals", "RowNumber"};
// Runs parallel to the names: entry 2 says that "Equals" carries a tuple. The kind shows in the
// refusals, as when a bare `"Equals"` gives "unit variant, expected tuple variant".
constexpr json::VariantKind kConditionKinds[] = {
    json::VariantKind::Unit, json::VariantKind::Newtype, json::VariantKind::Tuple,
    json::VariantKind::Record};
constexpr json::EnumSpec kCondition{"Condition", kConditionNames, kConditionKinds};

// `read_variant` settles which variant the text names, and the switch then asks it for the payload
// in the form that variant needs. The accessors are called on an rvalue, so the variant is spent
// after one of them and must not be used again.
Result<Condition> read_json(json::ValueRef v, json::Is<Condition>) {
  auto variant = json::read_variant(v, kCondition);
  if (!variant) return std::move(variant).error();
  switch (variant->index()) {
    // No payload is looked at here, so a wrong one has to be refused before the switch:
    // `{"Always":1}` comes back from `read_variant` as "invalid type: integer `1`, expected unit".
    case 0:
      return Condition{Condition::Always{}};
    case 1: {
      // Reading the child comes back to this function for the nested value, so
      // `{"Not":{"Not":"Always"}}` passes through here twice before index 0 ends the descent. An
      // error from the child is returned unchanged, which keeps the innermost message.
      auto inner = std::move(*variant).value<std::unique_ptr<Condition>>();
      if (!inner) return std::move(inner).error();
      return Condition{Condition::Not{std::move(*inner)}};
    }
    case 2: {
      auto t = std::move(*variant).elements<ValueNodeRef, ValueNodeRef, bool>();
      if (!t) return std::move(t).error();
      // The names refer to the elements inside `*t`, so the moves on the next line take the two
      // nodes out of the tuple without copying them.
      auto& [left, right, trailing] = *t;
      return Condition{Condition::Equals{std::move(left), std::move(right), trailing}};
    }
    // Stands for index 3, the last entry of the tables, and gives the function a return on this
    // path too. A fifth variant would land here and be read as a RowNumber unless it got its own
    // case.
    default: {
      Condition::RowNumber row;
      auto r = std::move(*variant).fields(json::field("offset", row.offset),
                                          json::field("alias", row.alias));
      if (!r) return std::move(r).error();
      return Condition{std::move(row)};
    }
  }
}

// The active alternative's index picks the name from the table the reader uses, so what is written
// here can be read back. The branches cover the alternatives in declaration order, leaving
// RowNumber for the last one.
void write_json(json::JsonWriter& w, const Condition& c) {
  const auto index = static_cast<std::uint32_t>(c.v.index());
  const std::string_view name = kConditionNames[index];
  if (std::holds_alternative<Condition::Always>(c.v)) {
    w.unit_variant("Condition", index, name);
  } else if (const auto* n = std::get_if<Condition::Not>(&c.v)) {
    w.begin_newtype_variant("Condition", index, name);
    // Writing the child leads back to this function, so the output nests as deeply as the
    // condition does.
    json::write(w, n->inner);
    w.end_newtype_variant();
  } else if (const auto* e = std::get_if<Condition::Equals>(&c.v)) {
    w.begin_tuple_variant("Condition", index, name, 3);
    json::write(w, e->left), json::write(w, e->right), json::write(w, e->trailing);
    w.end_tuple_variant();
  } else {
    const auto& r = std::get<Condition::RowNumber>(c.v);
    // Two members are announced because `alias` is written even when empty.
    // `{"RowNumber":{"offset":-3}}` therefore comes back with `"alias":null` added.
    w.begin_record_variant("Condition", index, name, 2);
    w.field("offset"), json::write(w, r.offset);
    w.field("alias"), json::write(w, r.alias);
    w.end_record_variant();
  }
}

}  // namespace example

namespace {

using example::Condition;
using example::RoundMode;
using example::SortOptions;

// The document of `text` (of `null` when the text does not read).
json::Document doc(std::string_view text) {
  json::Document d;
  auto r = d.parse(text);
  // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. The test
  // is marked failed and goes on with the `null` document, so callers still get a root to read.
  EXPECT_TRUE(r.ok()) << text << ": " << r.message();
  if (!r) (void)d.parse("null");
  return d;
}

// Reads `text` as T; the message on failure, else the compact text of the
// value written back.
template <class T>
std::string read_text(std::string_view text) {
  // The temporary document ends with this statement while the result is written out further down,
  // so a value read as T has to own its contents and not point into the document.
  auto r = json::read<T>(doc(text).root());
  if (!r) return "error: " + r.message();
  std::string out;
  json::CompactWriter w(out);
  json::write(w, *r);
  return out;
}

struct Case {
  std::string_view input;
  std::string_view expected;  // written back, or "error: ..."
};

template <class T>
void check_all(const std::vector<Case>& cases) {
  // A mismatch does not stop the loop, and the input is printed with it, so one run shows the full
  // list of failing rows.
  for (const Case& c : cases) EXPECT_EQ(read_text<T>(c.input), c.expected) << c.input;
}

// The array form is strict about length in both directions, with different wording for too short
// and too long. In `{"descending":true}` two members are absent, and the message names the one
// declared first.
TEST(JsonRead, Record) {
  check_all<SortOptions>({
      {R"({"descending":true,"nulls_last":false,"maintain_order":false})",
       R"({"descending":true,"nulls_last":false,"maintain_order":false})"},
      // Any member order; undeclared members skipped unexamined.
      {R"({"maintain_order":true,"x":[1,{}],"descending":false,"nulls_last":true})",
       R"({"descending":false,"nulls_last":true,"maintain_order":true})"},
      {"[true,false,false]", R"({"descending":true,"nulls_last":false,"maintain_order":false})"},
      {"[true,false]", "error: invalid length 2, expected struct SortOptions with 3 elements"},
      {"[]", "error: invalid length 0, expected struct SortOptions with 3 elements"},
      {"[true,false,false,1]", "error: invalid length 4, expected fewer elements in array"},
      // A bad element is reported before the shortness of its array.
      {"[1]", "error: invalid type: integer `1`, expected a boolean"},
      {R"({"descending":true})", "error: missing field `nulls_last`"},
      {R"({"descending":null,"nulls_last":false,"maintain_order":false})",
       "error: invalid type: null, expected a boolean"},
      {"5", "error: invalid type: integer `5`, expected struct SortOptions"},
      {R"("SortOptions")",
       R"(error: invalid type: string "SortOptions", expected struct SortOptions)"},
  });
}

// Names match by exact case. The object form needs exactly one member: an empty object and one
// with two members get the same message, even when both names are known.
TEST(JsonRead, UnitVariantEnum) {
  check_all<RoundMode>({
      {R"("HalfToEven")", R"("HalfToEven")"},
      {R"({"HalfToEven":null})", R"("HalfToEven")"},
      {R"({"HalfToEven":0})", "error: invalid type: integer `0`, expected unit"},
      {R"("halftoeven")",
       "error: unknown variant `halftoeven`, expected `HalfToEven` or `HalfAwayFromZero`"},
      {"5", "error: invalid type: integer `5`, expected string or map"},
      {"null", "error: invalid type: null, expected string or map"},
      {"[]", "error: invalid type: sequence, expected string or map"},
      {"true", "error: invalid type: boolean `true`, expected string or map"},
      {"{}", "error: invalid value: map, expected map with a single key"},
      {R"({"HalfToEven":null,"HalfAwayFromZero":null})",
       "error: invalid value: map, expected map with a single key"},
  });
}

// Elements are read before the length is judged, so `{"Equals":[1]}` reports the bad first node
// and not the two absent elements. An empty payload array is a case of its own: it is reported as
// null, whereas an empty array for a record gives "invalid length 0".
TEST(JsonRead, EnumWithPayloads) {
  check_all<Condition>({
      {R"("Always")", R"("Always")"},
      {R"({"Not":{"Not":"Always"}})", R"({"Not":{"Not":"Always"}})"},
      {R"({"Equals":["a",["n","b"],false]})", R"({"Equals":["a",["n","b"],false]})"},
      {R"({"RowNumber":{"offset":-3}})", R"({"RowNumber":{"offset":-3,"alias":null}})"},
      {R"({"RowNumber":{"alias":"r","offset":0,"note":[1,{}]}})",
       R"({"RowNumber":{"offset":0,"alias":"r"}})"},
      {R"({"RowNumber":{"offset":0,"alias":null}})", R"({"RowNumber":{"offset":0,"alias":null}})"},
      // Payload shapes.
      {R"("Not")", "error: invalid type: unit variant, expected newtype variant"},
      {R"("Equals")", "error: invalid type: unit variant, expected tuple variant"},
      {R"("RowNumber")", "error: invalid type: unit variant, expected struct variant"},
      {R"({"Equals":{}})", "error: invalid type: map, expected tuple variant"},
      {R"({"Equals":[]})", "error: invalid type: null, expected tuple variant Condition::Equals"},
      {R"({"Equals":["a"]})",
       "error: invalid length 1, expected tuple variant Condition::Equals with 3 elements"},
      {R"({"Equals":["a","b",true,1]})",
       "error: invalid length 4, expected fewer elements in array"},
      {R"({"Equals":[1]})", "error: data did not match any variant of untagged enum Raw"},
      {R"({"RowNumber":[0]})", "error: invalid type: sequence, expected struct variant"},
      {R"({"RowNumber":{}})", "error: missing field `offset`"},
      {R"({"RowNumber":{"offset":null}})", "error: invalid type: null, expected i64"},
      {R"({"RowNumber":{"offset":1.0}})",
       "error: invalid type: floating point `1.0`, expected i64"},
      {R"({"Always":1})", "error: invalid type: integer `1`, expected unit"},
      {R"({"always":{}})",
       "error: unknown variant `always`, expected one of `Always`, `Not`, `Equals`, `RowNumber`"},
      // The innermost message, unchanged, however deep the fault lies.
      {R"({"Not":{"Not":{"Not":{"Equals":["a","b","yes"]}}}})",
       R"(error: invalid type: string "yes", expected a boolean)"},
  });
}

TEST(JsonRead, Descriptions) {
  struct DCase {
    std::string_view input;
    std::string_view description;
  };
  const DCase cases[] = {
      {"null", "null"},
      {"false", "boolean `false`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"2.0", "floating point `2.0`"},
      {"1e300", "floating point `1e300`"},
      {"-0", "floating point `-0.0`"},
      {R"("a\"\\\t\n\r\u0000\u0001'é")", R"(string "a\"\\\t\n\r\0\u{1}'é")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const DCase& c : cases) EXPECT_EQ(json::describe(doc(c.input).root()), c.description) << c.input;
}

// An integer outside the target's range is an "invalid value"; another kind of value is an
// "invalid type". 18446744073709551616 is one past the largest 64-bit unsigned integer, so it has
// already become a double and counts as a wrong type for u64.
TEST(JsonRead, Numbers) {
  check_all<std::uint32_t>({
      {"4294967295", "4294967295"},
      {"4294967296", "error: invalid value: integer `4294967296`, expected u32"},
      {"-1", "error: invalid value: integer `-1`, expected u32"},
      {"2.0", "error: invalid type: floating point `2.0`, expected u32"},
      {R"("2")", R"(error: invalid type: string "2", expected u32)"},
  });
  check_all<std::uint8_t>(
      {{"255", "255"}, {"256", "error: invalid value: integer `256`, expected u8"}});
  check_all<std::uint64_t>(
      {{"18446744073709551615", "18446744073709551615"},
       {"18446744073709551616",
        "error: invalid type: floating point `1.8446744073709552e19`, expected u64"}});
  check_all<std::int32_t>(
      {{"-2147483648", "-2147483648"},
       {"2147483648", "error: invalid value: integer `2147483648`, expected i32"},
       {"-2147483649", "error: invalid value: integer `-2147483649`, expected i32"}});
  check_all<std::int64_t>(
      {{"-9223372036854775808", "-9223372036854775808"},
       {"9223372036854775808", "error: invalid value: integer `9223372036854775808`, expected i64"},
       {"true", "error: invalid type: boolean `true`, expected i64"}});
  // Integers are accepted for a double and come back with a fraction, `2` as `2.0`. The reverse
  // does not hold: `2.0` is refused for u32 above.
  check_all<double>({{"2", "2.0"},
                     {"-7", "-7.0"},
                     {"0.1", "0.1"},
                     {"null", "error: invalid type: null, expected f64"},
                     {R"("1")", R"(error: invalid type: string "1", expected f64)"}});
}

// An optional takes null as empty and passes anything else to the inner type, so `0` gets the
// string reader's message and `""` stays an empty string. The last table nests the readers and
// mixes both spellings of an enumeration in one list.
TEST(JsonRead, ListsPairsOptionals) {
  check_all<std::vector<bool>>({
      {"[]", "[]"},
      {"[true,false]", "[true,false]"},
      {"[true,1]", "error: invalid type: integer `1`, expected a boolean"},
      {"{}", "error: invalid type: map, expected a sequence"},
  });
  using Pair = std::pair<std::string, std::int64_t>;
  check_all<Pair>({
      {R"(["a",1])", R"(["a",1])"},
      {R"(["a"])", "error: invalid length 1, expected a tuple of size 2"},
      {"[]", "error: invalid length 0, expected a tuple of size 2"},
      {R"(["a",1,2])", "error: invalid length 3, expected fewer elements in array"},
      {R"([1])", "error: invalid type: integer `1`, expected a string"},
      {R"("a")", R"(error: invalid type: string "a", expected a tuple of size 2)"},
  });
  check_all<std::optional<std::string>>({
      {"null", "null"},
      {R"("")", R"("")"},
      {"0", "error: invalid type: integer `0`, expected a string"},
  });
  check_all<std::vector<std::optional<RoundMode>>>({
      {R"([null,"HalfToEven",{"HalfAwayFromZero":null}])",
       R"([null,"HalfToEven","HalfAwayFromZero"])"},
  });
}

// A type without a default constructor cannot be filled in place, so its parts are read into
// optionals first. `required` makes the empty state an error, while `field` on an optional accepts
// it.
TEST(JsonRead, RequiredWithoutDefaultConstructor) {
  struct NoDefault {
    explicit NoDefault(std::string s) : text(std::move(s)) {}
    std::string text;
  };
  const auto read = [](std::string_view text) -> std::string {
    std::optional<std::string> name;
    std::optional<std::int32_t> size;
    auto r = json::read_record(doc(text).root(), "Named", json::required("name", name),
                               json::field("size", size));
    if (!r) return r.message();
    // `name` can be dereferenced without a check because a successful read means the required slot
    // was filled.
    NoDefault value(std::move(*name));
    return value.text + (size ? "/" + std::to_string(*size) : "");
  };
  EXPECT_EQ(read(R"({"name":"n"})"), "n");
  EXPECT_EQ(read(R"({"size":2,"name":"n"})"), "n/2");
  EXPECT_EQ(read(R"({"size":2})"), "missing field `name`");
  // The array form has no way to leave out a position, so even the optional `size` needs an
  // element; a null fills it, as the next line shows.
  EXPECT_EQ(read(R"(["n"])"), "invalid length 1, expected struct Named with 2 elements");
  EXPECT_EQ(read(R"(["n",null])"), "n");
}

TEST(JsonRead, MembersGatheredByTheCaller) {
  // An object has unique names; members gathered from several objects may
  // repeat a name, which the member reader refuses when met. Each text is
  // an array of one-member objects whose members are read in order.
  const auto read = [](std::string_view text) -> std::string {
    // The document has a name here because the members collected from it are used after the loops,
    // in `read_members`; a temporary would be gone by then.
    const json::Document d = doc(text);
    std::vector<json::MemberRef> members;
    for (const json::ValueRef object : d.root().elements()) {
      for (const json::MemberRef m : object.members()) members.push_back(m);
    }
    std::int32_t a = 0;
    std::optional<std::int32_t> b;
    json::Slot slots[] = {json::field("a", a), json::field("b", b)};
    // Undeclared names are passed over, as with `z` below, and an empty `b` is accepted, but `a`
    // must turn up among the gathered members.
    auto r = json::read_members(members, slots);
    if (!r) return r.message();
    return std::to_string(a) + (b ? "," + std::to_string(*b) : "");
  };
  EXPECT_EQ(read(R"([{"a":1},{"z":"skipped"},{"b":2}])"), "1,2");
  EXPECT_EQ(read(R"([{"a":1}])"), "1");
  EXPECT_EQ(read(R"([{"b":2}])"), "missing field `a`");
  EXPECT_EQ(read(R"([{"a":1},{"a":2}])"), "duplicate field `a`");
  // Values are read in order: a bad value before the repeat wins.
  EXPECT_EQ(read(R"([{"b":"x"},{"a":1},{"a":2}])"), R"(invalid type: string "x", expected i32)");
}

}  // namespace
}  // namespace vorla_client
