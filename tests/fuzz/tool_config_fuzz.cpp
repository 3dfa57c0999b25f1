// Any bytes as the command-line tool's configuration file: a document or a
// message, never a crash, and every placed message shows its excerpt.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dudezero_config/yaml/records.hpp"
#include "fuzz_check.hpp"

using namespace dudezero_config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = yaml::read_config(text);
  if (!config) {
    const YamlError& error = config.error();
    check(!error.message.empty());
    check((error.line == 0) == error.excerpt.empty());
    check(error.line == 0 || error.column > 0);
    return 0;
  }
  // A current context that names an entry is found, byte for byte.
  if (config->current_context && config->contexts.count(*config->current_context))
    check(config->current() == &config->contexts.at(*config->current_context));
  return 0;
}
