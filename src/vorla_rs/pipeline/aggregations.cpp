/*
 * Turns pairs of column text and aggregation name into Aggregation values for the grouping
 * methods. Two single-pair parsers hold the accepted names, one ignoring case and one exact, and a
 * shared template loop runs either of them over a whole list. Nothing is kept between calls: an
 * unknown name throws, and the values parsed before it are dropped with the list.
 */
#include "vorla_rs/pipeline/aggregations.hpp"

#include "vorla_base/unicode_lower.hpp"
#include "vorla_rs/bind/kit.hpp"

namespace vorla_rs {

using vorla_client::Aggregation;
using vorla_client::ValueNodeRef;

Aggregation parse_group_by_aggregation(const std::string& column, const std::string& name) {
  const std::string lowered = vorla_base::to_lower_unicode(name);
  // Built before the name is known; each match returns at once, so the reference is moved from at
  // most once.
  ValueNodeRef ref(column);
  if (lowered == "sum") return Aggregation{Aggregation::Sum{std::move(ref)}};
  if (lowered == "avg" || lowered == "average")
    return Aggregation{Aggregation::Avg{std::move(ref)}};
  if (lowered == "median") return Aggregation{Aggregation::Median{std::move(ref)}};
  if (lowered == "unique") return Aggregation{Aggregation::Unique{std::move(ref)}};
  throw bind::ValueError("Unknown aggregation type: '" + name +
                         "'. Must be one of: sum, avg, median, unique");
}

namespace {

// The parser is a template argument, so both list functions share this loop and differ only in the
// names they accept.
template <Aggregation (*Parse)(const std::string&, const std::string&)>
std::vector<Aggregation> parse_all(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<Aggregation> out;
  out.reserve(pairs.size());
  for (const auto& [column, name] : pairs) out.push_back(Parse(column, name));
  return out;
}

}  // namespace

std::vector<Aggregation> parse_group_by_aggregations(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  return parse_all<&parse_group_by_aggregation>(pairs);
}

Aggregation parse_breakdown_aggregation(const std::string& column, const std::string& name) {
  ValueNodeRef ref(column);
  // No lower-casing and no long form here: "Sum" and "average" both end in the ValueError, though
  // the group_by parser takes them.
  if (name == "sum") return Aggregation{Aggregation::Sum{std::move(ref)}};
  if (name == "avg") return Aggregation{Aggregation::Avg{std::move(ref)}};
  if (name == "median") return Aggregation{Aggregation::Median{std::move(ref)}};
  if (name == "unique") return Aggregation{Aggregation::Unique{std::move(ref)}};
  throw bind::ValueError("Unknown aggregation type: " + name);
}

std::vector<Aggregation> parse_breakdown_aggregations(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  return parse_all<&parse_breakdown_aggregation>(pairs);
}

}  // namespace vorla_rs
