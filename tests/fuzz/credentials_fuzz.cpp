// Any bytes as a credentials file or as the old single file: credentials or
// a message (also without quotes of the file), never a crash; whatever reads writes back to text that reads
// as the same credentials.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dudezero_config/yaml/records.hpp"
#include "fuzz_check.hpp"

using namespace dudezero_config;

namespace {

void check_round_trip(const Credentials& credentials) {
  auto written = yaml::write_credentials(credentials);
  check(written.ok());  // read texts are UTF-8, so writing cannot fail
  auto again = yaml::read_credentials(*written);
  check(again.ok());
  check(*again == credentials);
  check(*yaml::write_credentials(*again) == *written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto credentials = yaml::read_credentials(text)) {
    check_round_trip(*credentials);
  } else {
    check(!credentials.error().message.empty());
    // The form shown for credentials files keeps a message and the place.
    const YamlError shown = credentials.error().without_quotes();
    check(!shown.message.empty() && shown.excerpt.empty());
    check(shown.line == credentials.error().line && shown.column == credentials.error().column);
  }
  if (auto store = yaml::read_credentials_store(text)) {
    for (const auto& [name, one] : store->contexts) check_round_trip(one);
  }
  // Any texts at all (also ones that are not UTF-8): the writer refuses or
  // writes something that reads back.
  const std::size_t cut = size / 2;
  const Credentials arbitrary{std::string(text.substr(0, cut)), std::string(text.substr(cut)),
                              std::nullopt};
  if (auto written = yaml::write_credentials(arbitrary)) {
    auto again = yaml::read_credentials(*written);
    check(again.ok() && *again == arbitrary);
  }
  return 0;
}
