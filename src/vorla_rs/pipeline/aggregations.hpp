// Aggregations from (column name, aggregation name) pairs, as the grouping
// methods take them. Each aggregates the column reference named by the
// column text (node and column both that text).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "vorla_client/model/aggregation.hpp"

namespace vorla_rs {

// `group_by` names, lower-cased in full Unicode first: sum, avg or average,
// median, unique. ValueError "Unknown aggregation type: '{}'. Must be one
// of: sum, avg, median, unique" with the name as written.
vorla_client::Aggregation parse_group_by_aggregation(const std::string& column,
                                                     const std::string& name);

// Every pair in order; the first unknown name ends the reading.
std::vector<vorla_client::Aggregation> parse_group_by_aggregations(
    const std::vector<std::pair<std::string, std::string>>& pairs);

// `breakdown` names, matched exactly: sum, avg, median, unique. ValueError
// "Unknown aggregation type: {}" with the name as written.
vorla_client::Aggregation parse_breakdown_aggregation(const std::string& column,
                                                      const std::string& name);
std::vector<vorla_client::Aggregation> parse_breakdown_aggregations(
    const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace vorla_rs
