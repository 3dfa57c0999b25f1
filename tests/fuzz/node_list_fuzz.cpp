// Fuzzes the node-list reader: any text either fails with one positioned
// message, or reads, and then each layout written from it reads back and
// writes the same text again. (Not "reads back to the same list": the JSON
// form folds some values, e.g. a pair whose first text is empty is written as
// the second text alone and reads back as a plain column.) Nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vorla_client/graph/node_list_reader.hpp"
#include "vorla_client/graph/node_list_writer.hpp"

using namespace vorla_client;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<std::vector<Node>> nodes = read_node_list(text);
  if (!nodes) {
    if (nodes.message().find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  const auto compact = [](const std::vector<Node>& list) {
    std::string out;
    if (!append_node_list_compact(out, list)) std::abort();
    return out;
  };
  const auto pretty = [](const std::vector<Node>& list) {
    Result<std::string> out = node_list_pretty(list);
    if (!out) std::abort();
    return std::move(*out);
  };
  for (auto write : {+compact, +pretty}) {
    const std::string written = write(*nodes);
    Result<std::vector<Node>> again = read_node_list(written);
    if (!again || write(*again) != written) std::abort();
  }
  return 0;
}
