// The "Breakdown" generic node kind: JSON form, reference walks, copies.
#include "vorla_client/breakdown/breakdown_node.hpp"

#include <optional>
#include <utility>

#include "vorla_client/dsl/node_refs.hpp"
#include "vorla_client/graph/spec_readers.hpp"
#include "vorla_client/graph/spec_writers.hpp"
#include "vorla_client/json/read.hpp"
#include "vorla_client/json/writer.hpp"
#include "vorla_client/model/expression_json.hpp"
#include "vorla_client/model/identifiers_json.hpp"

namespace vorla_client::breakdown {
namespace {

// These two texts fill the expected part of the error messages for ranges and their bounds.
constexpr std::string_view kRangeType = "struct Range";
constexpr std::string_view kMachineWord = "usize";

// The variant's index selects the written name, so kVariantNames must list the names in the order
// of the variant's alternatives. Sort and Filter write their single member as the payload, while
// Limit is written as a whole record; read_operation expects the same split.
void write_operation(json::JsonWriter& w, const LevelOperation& operation) {
  const auto index = static_cast<std::uint32_t>(operation.op.index());
  const std::string_view name = LevelOperation::kVariantNames[index];
  std::visit(
      [&](const auto& op) {
        using T = std::decay_t<decltype(op)>;
        w.begin_newtype_variant("LevelOperation", index, name);
        if constexpr (std::is_same_v<T, LevelOperation::Sort>) {
          json::write(w, op.keys);
        } else if constexpr (std::is_same_v<T, LevelOperation::Filter>) {
          json::write(w, op.condition);
        } else {
          json::write(w, op);
        }
        w.end_newtype_variant();
      },
      operation.op);
}

// An entry is a pair of range and operation. Levels 1 and 2 give a range object with start 1 and
// end 3, since the end is exclusive; an absent range is written as null and not left out, so the
// operation stays in second place.
void write_entry(json::JsonWriter& w, const LevelOperationEntry& entry) {
  w.begin_array(2);
  if (entry.range) {
    w.begin_object(2);
    w.key("start");
    w.integer(entry.range->start);
    w.key("end");
    w.integer(entry.range->end);
    w.end_object();
  } else {
    w.null();
  }
  write_operation(w, entry.operation);
  w.end_array();
}

// A negative number has the right type but lies outside the range, so -1 is reported as an invalid
// value, whereas a text is reported as an invalid type.
Result<std::uint64_t> read_machine_word(json::ValueRef v) {
  if (v.is_negative()) return json::invalid_value(json::describe(v), kMachineWord);
  if (!v.is_unsigned()) return json::invalid_type(json::describe(v), kMachineWord);
  return v.as_unsigned();
}

// Accepts null for every level, an object with named bounds, or an array of two bounds. The bounds
// are not compared: start 3 with end 1 is read without error and covers no level.
Result<std::optional<LevelRange>> read_range(json::ValueRef v) {
  LevelRange range;
  if (v.is_null()) return std::optional<LevelRange>();
  if (v.is_object()) {
    // Zero is a legal bound and also the default, so separate flags are needed to tell a given 0
    // from a missing member.
    bool has_start = false;
    bool has_end = false;
    for (const json::MemberRef member : v.members()) {
      const bool is_start = member.name == "start";
      // An unknown member is refused here, unlike in read_breakdown, which passes over field names
      // it does not know.
      if (!is_start && member.name != "end")
        return Error{"unknown field `" + std::string(member.name) + "`, expected `start` or `end`"};
      auto bound = read_machine_word(member.value());
      if (!bound) return std::move(bound).error();
      (is_start ? range.start : range.end) = *bound;
      (is_start ? has_start : has_end) = true;
    }
    if (!has_start) return json::missing_field("start");
    if (!has_end) return json::missing_field("end");
    return std::optional<LevelRange>(range);
  }
  if (v.is_array()) {
    const std::size_t size = v.size();
    auto item = v.elements().begin();
    // The length is tested before the iterator is read, so a short array is never read past its
    // end. For [4] the first round stores 4 as the start and the second fails with length 1. A bad
    // element is reported ahead of a wrong length.
    for (std::size_t i = 0; i < 2; ++i, ++item) {
      if (i >= size) return json::invalid_length(size, kRangeType);
      auto bound = read_machine_word(*item);
      if (!bound) return std::move(bound).error();
      (i == 0 ? range.start : range.end) = *bound;
    }
    if (size > 2) return json::invalid_length(size, json::expected::kFewerElements);
    return std::optional<LevelRange>(range);
  }
  return json::invalid_type(json::describe(v), kRangeType);
}

// One kind per variant, in the order of kVariantNames. The two arrays and the cases in
// read_operation have to change together.
constexpr json::VariantKind kOperationKinds[] = {
    json::VariantKind::Newtype, json::VariantKind::Newtype, json::VariantKind::Record};
constexpr json::EnumSpec kOperationSpec{"LevelOperation", LevelOperation::kVariantNames,
                                        kOperationKinds};

Result<LevelOperation> read_operation(json::ValueRef v) {
  auto variant = json::read_variant(v, kOperationSpec);
  if (!variant) return std::move(variant).error();
  // The index follows kVariantNames: 0 is Sort, 1 is Filter, and the default takes Limit. A
  // variant added later would also be read as a Limit until it gets its own case.
  switch (variant->index()) {
    case 0: {
      auto keys = std::move(*variant).value<std::vector<SortBy>>();
      if (!keys) return std::move(keys).error();
      return LevelOperation{LevelOperation::Sort{std::move(*keys)}};
    }
    case 1: {
      auto condition = std::move(*variant).value<Condition>();
      if (!condition) return std::move(condition).error();
      return LevelOperation{LevelOperation::Filter{std::move(*condition)}};
    }
    default: {
      Limit limit;
      // The members are read straight into the local limit, which is returned only when both reads
      // succeed.
      auto r = std::move(*variant).fields(json::field("offset", limit.offset),
                                          json::field("limit", limit.limit));
      if (!r) return std::move(r).error();
      return LevelOperation{limit};
    }
  }
}

// Checks run from left to right, and the first failure is the one reported. The array [5]
// therefore fails on its range, not on its length, and [null] passes the range and then fails with
// length 1.
Result<LevelOperationEntry> read_entry(json::ValueRef v) {
  if (!v.is_array()) return json::invalid_type(json::describe(v), json::expected::kPair);
  const std::size_t size = v.size();
  if (size == 0) return json::invalid_length(0, json::expected::kPair);
  auto item = v.elements().begin();
  auto range = read_range(*item);
  if (!range) return std::move(range).error();
  if (size < 2) return json::invalid_length(size, json::expected::kPair);
  // Stepping to the second element is valid only after the length check above.
  auto operation = read_operation(*++item);
  if (!operation) return std::move(operation).error();
  if (size > 2) return json::invalid_length(size, json::expected::kFewerElements);
  return LevelOperationEntry{*range, std::move(*operation)};
}

// The target stays as it was when the read fails. Once filled, the optional also records that the
// field was present, which read_breakdown relies on for its required fields.
template <class T>
Result<void> read_into(json::ValueRef v, std::optional<T>& target) {
  auto r = json::read<T>(v);
  if (!r) return std::move(r).error();
  target.emplace(std::move(*r));
  return {};
}

// Every reference of the record, in the kind's walk order: `on_ref` for a
// reference held directly, `on_tree` for an expression or condition.
template <class Self, class OnRef, class OnTree>
void walk(Self& breakdown, const OnRef& on_ref, const OnTree& on_tree) {
  // One template serves the const and the mutable visit, so both meet the references in the same
  // order.
  for (auto& ref : breakdown.attributes) on_ref(ref);
  for (auto& aggregation : breakdown.value_nodes)
    dsl::for_each_aggregation_ref(aggregation, on_ref);
  on_tree(breakdown.filter);
  for (auto& entry : breakdown.level_operations)
    std::visit(
        [&](auto& op) {
          using T = std::decay_t<decltype(op)>;
          // Limit matches neither branch, as it holds two numbers and no reference. A new
          // operation with references needs a branch here, or both visits would silently pass it
          // by.
          if constexpr (std::is_same_v<T, LevelOperation::Sort>) {
            for (auto& key : op.keys) on_tree(key.by);
          } else if constexpr (std::is_same_v<T, LevelOperation::Filter>) {
            on_tree(op.condition);
          }
        },
        entry.operation.op);
}

}  // namespace

// Three fields are required; node_id_separator and level_operations may be missing. Fields may
// come in any order.
Result<Breakdown> read_breakdown(std::span<const json::MemberRef> fields) {
  // Held as optionals because an empty list is valid input and could not be told from a missing
  // field in the Breakdown itself.
  std::optional<std::vector<ValueNodeRef>> attributes;
  std::optional<std::vector<Aggregation>> value_nodes;
  std::optional<Condition> filter;
  Breakdown breakdown;
  for (const json::MemberRef member : fields) {
    // Stays at success unless read_into sets it. The branches for the two optional fields return
    // their own errors directly.
    Result<void> r;
    const json::ValueRef v = member.value();
    if (member.name == "attributes") {
      r = read_into(v, attributes);
    } else if (member.name == "value_nodes") {
      r = read_into(v, value_nodes);
    } else if (member.name == "filter") {
      r = read_into(v, filter);
    } else if (member.name == "node_id_separator") {
      // Null means the same as leaving the field out: no separator is stored and separator() falls
      // back to the default.
      if (v.is_string()) {
        breakdown.node_id_separator = std::string(v.as_string());
      } else if (!v.is_null()) {
        return json::invalid_type(json::describe(v), json::expected::kString);
      }
    } else if (member.name == "level_operations") {
      // A missing field means no operations, but an explicit null is refused, in contrast to the
      // separator.
      if (!v.is_array()) return json::invalid_type(json::describe(v), json::expected::kSequence);
      for (const json::ValueRef item : v.elements()) {
        auto entry = read_entry(item);
        if (!entry) return std::move(entry).error();
        breakdown.level_operations.push_back(std::move(*entry));
      }
    }
    if (!r) return std::move(r).error();
  }
  // Presence can be judged only after the whole loop. When several required fields are missing,
  // the first in this order is named.
  if (!attributes) return json::missing_field("attributes");
  if (!value_nodes) return json::missing_field("value_nodes");
  if (!filter) return json::missing_field("filter");
  breakdown.attributes = std::move(*attributes);
  breakdown.value_nodes = std::move(*value_nodes);
  breakdown.filter = std::move(*filter);
  return breakdown;
}

void breakdown_node_registration(GenericNodeRegistry& registry) {
  // The factory captures nothing, so it does not depend on the lifetime of anything in this
  // function. A read error is passed on and no node is made.
  registry.insert(kBreakdownTypeName,
                  [](std::span<const json::MemberRef> fields)
                      -> Result<std::unique_ptr<GenericNodeSpec>> {
                    auto breakdown = read_breakdown(fields);
                    if (!breakdown) return std::move(breakdown).error();
                    return std::unique_ptr<GenericNodeSpec>(
                        std::make_unique<BreakdownNodeSpec>(std::move(*breakdown)));
                  });
}

// The names must match those read_breakdown compares against. All five fields are written each
// time, including an absent separator and an empty operation list.
Result<void> BreakdownNodeSpec::write_fields(json::JsonWriter& out) const {
  out.field("attributes");
  json::write(out, breakdown_.attributes);
  out.field("value_nodes");
  json::write(out, breakdown_.value_nodes);
  out.field("filter");
  json::write(out, breakdown_.filter);
  out.field("node_id_separator");
  json::write(out, breakdown_.node_id_separator);
  out.field("level_operations");
  out.begin_array(breakdown_.level_operations.size());
  for (const LevelOperationEntry& entry : breakdown_.level_operations) write_entry(out, entry);
  out.end_array();
  return {};
}

// Builds one line of text for people to read, which read_breakdown does not accept back. A range
// from 1 to 3 shows as Some(1..3) and an absent one as None.
std::string BreakdownNodeSpec::debug_text() const {
  // Expressions and conditions show in their compact JSON form.
  auto compact = [](const auto& value) {
    std::string text;
    json::CompactWriter w(text);
    json::write(w, value);
    return text;
  };
  std::string out = "Breakdown { attributes: ";
  append_debug(out, breakdown_.attributes);
  out += ", value_nodes: " + compact(breakdown_.value_nodes);
  out += ", filter: " + compact(breakdown_.filter);
  out += ", node_id_separator: ";
  out += breakdown_.node_id_separator ? "Some(" + compact(*breakdown_.node_id_separator) + ")"
                                      : std::string("None");
  out += ", level_operations: [";
  for (std::size_t i = 0; i < breakdown_.level_operations.size(); ++i) {
    const LevelOperationEntry& entry = breakdown_.level_operations[i];
    if (i > 0) out += ", ";
    out += "(";
    out += entry.range ? "Some(" + std::to_string(entry.range->start) + ".." +
                             std::to_string(entry.range->end) + ")"
                       : std::string("None");
    out += ", ";
    // The operation goes through write_operation, so its text here follows the JSON form without
    // separate code for each variant.
    std::string operation;
    json::CompactWriter w(operation);
    write_operation(w, entry.operation);
    out += operation + ")";
  }
  out += "] }";
  return out;
}

// Directly held references go to the visitor at once; expressions and conditions pass the visitor
// down to the references inside them.
void BreakdownNodeSpec::visit_value_node_refs(ValueNodeRefVisitorImmutable& visitor) const {
  walk(
      breakdown_, [&](const ValueNodeRef& ref) { visitor.visit_value_node_refs(ref); },
      [&](const auto& tree) { tree.visit_value_node_refs(visitor); });
}

// The same walk over the mutable record, so a visitor can change references in place.
void BreakdownNodeSpec::visit_value_node_refs_mut(ValueNodeRefVisitor& visitor) {
  walk(
      breakdown_, [&](ValueNodeRef& ref) { visitor.visit_value_node_refs_mut(ref); },
      [&](auto& tree) { tree.visit_value_node_refs_mut(visitor); });
}

// Copies the whole description into a new node, which the caller owns.
std::unique_ptr<GenericNodeSpec> BreakdownNodeSpec::clone_spec() const {
  return std::make_unique<BreakdownNodeSpec>(breakdown_);
}

}  // namespace vorla_client::breakdown
