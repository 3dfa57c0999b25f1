// Fuzzes the node-list reader: any text either reads, and then writes in
// both layouts to texts that read back to the same list, or fails with one
// positioned message. Nothing may crash.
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
  std::string compact;
  if (!append_node_list_compact(compact, *nodes)) std::abort();
  Result<std::string> pretty = node_list_pretty(*nodes);
  if (!pretty) std::abort();
  for (const std::string* written : {&compact, &*pretty}) {
    Result<std::vector<Node>> again = read_node_list(*written);
    if (!again || *again != *nodes) std::abort();
  }
  return 0;
}
