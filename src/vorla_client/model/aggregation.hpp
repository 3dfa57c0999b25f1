// `Aggregation`: one aggregated column of a group-by step, over a value
// column and, for the weighted variants, a weight column.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <variant>

#include "vorla_client/model/identifiers.hpp"

namespace vorla_client {

// One aggregated column of a group-by; weighted variants add a weight column.
struct Aggregation {
  template <std::size_t I>
  struct Plain {
    ValueNodeRef value;
    friend bool operator==(const Plain&, const Plain&) = default;
  };
  template <std::size_t I>
  struct Weighted {
    ValueNodeRef value;
    ValueNodeRef weight;
    friend bool operator==(const Weighted&, const Weighted&) = default;
  };
  using Sum = Plain<0>;
  using Avg = Plain<1>;
  using Median = Plain<2>;
  using WeightedSum = Weighted<3>;
  using WeightedAvg = Weighted<4>;
  using WeightedMedian = Weighted<5>;
  using Unique = Plain<6>;

  using Variant = std::variant<Sum, Avg, Median, WeightedSum, WeightedAvg, WeightedMedian, Unique>;
  static constexpr std::array<std::string_view, 7> kVariantNames{
      "Sum", "Avg", "Median", "WeightedSum", "WeightedAvg", "WeightedMedian", "Unique"};

  Variant v;
  friend bool operator==(const Aggregation&, const Aggregation&) = default;
};

}  // namespace vorla_client
