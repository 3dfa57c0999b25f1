// `DataType`: the data type of a column, of a typed null literal and of a
// declared source column.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorla_client {

enum class DataType : std::uint8_t { Int, Float, String, Bool, Date, DateTime };

inline constexpr std::array<std::string_view, 6> kDataTypeNames{"Int",  "Float", "String",
                                                                "Bool", "Date",  "DateTime"};
constexpr std::string_view data_type_name(DataType t) {
  return kDataTypeNames[static_cast<std::size_t>(t)];
}

}  // namespace vorla_client
