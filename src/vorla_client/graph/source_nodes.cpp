#include "vorla_client/graph/source_nodes.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "vorla_base/prefetch.hpp"

namespace vorla_client {

using vorla_base::prefetch;
namespace {

// The first eight bytes of a key as a number whose order is theirs
// (shorter keys padded with zeros; equal numbers are told apart by the
// whole keys).
std::uint64_t order_prefix(std::string_view key) noexcept {
  std::uint64_t prefix = 0;
  const std::size_t n = std::min<std::size_t>(key.size(), 8);
  for (std::size_t i = 0; i < n; ++i)
    prefix |= std::uint64_t{static_cast<unsigned char>(key[i])} << (56 - 8 * i);
  return prefix;
}

ColumnName column_or_node_name(const std::optional<ColumnName>& column, const NodeName& node) {
  return column ? *column : ColumnName(node);
}

}  // namespace

// The names are unique, so any sort gives the one order. An index of the
// members is sorted by the number of their first eight bytes, then runs of
// equal numbers by the whole names, and the members are then moved once,
// in order. Many keys are sorted a byte of that number at a time, from the
// last: a comparison sort of them spends most of its time on branches it
// cannot foretell.
HttpParams key_ordered(std::vector<json::Member> members) {
  struct Entry {
    std::uint64_t prefix;
    json::Member* member;
  };
  constexpr std::size_t kByBytesFrom = 256;
  const std::size_t n = members.size();
  std::vector<Entry> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = {order_prefix(members[i].name), &members[i]};
  const auto by_name = [](const Entry& x, const Entry& y) { return x.member->name < y.member->name; };
  if (n < kByBytesFrom) {
    std::sort(order.begin(), order.end(), [&](const Entry& x, const Entry& y) {
      return x.prefix != y.prefix ? x.prefix < y.prefix : by_name(x, y);
    });
  } else {
    std::array<std::array<std::size_t, 256>, 8> counts{};
    for (const Entry& e : order) {
      for (std::size_t d = 0; d < 8; ++d) ++counts[d][(e.prefix >> (8 * d)) & 0xFF];
    }
    std::vector<Entry> spare(n);
    for (std::size_t d = 0; d < 8; ++d) {
      auto& count = counts[d];
      // A byte that all keys share moves nothing.
      if (count[(order[0].prefix >> (8 * d)) & 0xFF] == n) continue;
      std::size_t at = 0;
      for (std::size_t& c : count) at += std::exchange(c, at);
      for (const Entry& e : order) spare[count[(e.prefix >> (8 * d)) & 0xFF]++] = e;
      order.swap(spare);
    }
    for (std::size_t i = 0; i < n;) {
      std::size_t j = i + 1;
      while (j < n && order[j].prefix == order[i].prefix) ++j;
      if (j - i > 1) {
        std::sort(order.begin() + static_cast<std::ptrdiff_t>(i),
                  order.begin() + static_cast<std::ptrdiff_t>(j), by_name);
      }
      i = j;
    }
  }
  HttpParams out;
  out.reserve(n);
  constexpr std::size_t kAhead = 16;  // members lie in the dict's order: fetch ahead
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) prefetch(order[i + kAhead].member);
    out.push_back(std::move(*order[i].member));
  }
  return out;
}

ColumnName SourceColumnNodeSpec::column_name(const NodeName& node_name) const {
  struct {
    const NodeName& node;
    ColumnName operator()(const SqlValueNode* s) const {
      return column_or_node_name(s->column_name, node);
    }
    ColumnName operator()(const GraphQlArrayParam* s) const {
      return column_or_node_name(s->column_name, node);
    }
    ColumnName operator()(const HttpValueNode* s) const { return s->column_name; }
  } get{node_name};
  return std::visit(get, target_);
}

DataViewName SourceColumnNodeSpec::data_view_name() const {
  return std::visit([](const auto* s) { return s->data_view_name; }, target_);
}

void SourceColumnNodeSpec::set_column_name(ColumnName name) {
  std::visit([&](auto* s) { s->column_name = std::move(name); }, target_);
}

}  // namespace vorla_client
