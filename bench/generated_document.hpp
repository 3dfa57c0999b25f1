// The benchmarks' generated document: about `target_bytes` of compact
// text in rows of mixed numbers, strings (some with escapes and non-ASCII
// text), booleans, nulls, small arrays and a nested object. Deterministic.
#pragma once

#include <cstdint>
#include <string>

#include "vorla_client/json/value.hpp"

namespace bench {

using namespace vorla_client;

// Builds an array of rows from a fixed-seed xorshift generator, so equal sizes give equal
// documents. Rows share one generator state: adding, removing or reordering a `next()` call
// changes the values drawn after it. The seed must not be zero, because shifts and xors would then
// yield zero forever.
inline json::Value make_document(std::size_t target_bytes) {
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  json::Array rows;
  std::size_t approx = 0;
  for (std::uint64_t i = 0; approx < target_bytes; ++i) {
    json::Object row;
    row.insert_or_assign("id", i);
    row.insert_or_assign("name", "item-" + std::to_string(next() % 100000));
    row.insert_or_assign("price", static_cast<double>(next() % 1000000) / 100.0);
    // The draw is 0 to 4999, so delta runs from -1 down to -5000 and is negative in every row.
    row.insert_or_assign("delta", -static_cast<std::int64_t>(next() % 5000) - 1);
    row.insert_or_assign("ratio", static_cast<double>(next()) / 1.8446744073709552e19);
    row.insert_or_assign("active", next() % 2 == 0);
    row.insert_or_assign("missing", nullptr);
    json::Array tags;
    // The bound is drawn anew before each pass, so short lists are likelier; t = 4 can't pass,
    // leaving at most four tags.
    for (std::uint64_t t = 0; t < next() % 5; ++t) tags.emplace_back("tag" + std::to_string(t));
    row.insert_or_assign("tags", std::move(tags));
    json::Object nested;
    nested.insert_or_assign("note", i % 7 == 0
                                        ? "quote \" backslash \\ line\nend \xC3\xA9\xE2\x82\xAC"
                                        : "a plain description of the row");
    json::Array values;
    for (int k = 0; k < 6; ++k) values.emplace_back(next() % 1000);
    nested.insert_or_assign("values", std::move(values));
    row.insert_or_assign("nested", std::move(nested));
    rows.emplace_back(std::move(row));
    // An estimate per row, not a measurement: a target of 10,000,000 stops after 38,462 rows.
    approx += 260;
  }
  return json::Value(std::move(rows));
}

}  // namespace bench
