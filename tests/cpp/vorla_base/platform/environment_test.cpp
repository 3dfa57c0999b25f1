// The process environment as UTF-8 names and values.
#include "vorla_base/platform/environment.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "support/scoped_env.hpp"

namespace vorla_base::platform {
namespace {

using vorla_test::ScopedEnv;

TEST(Environment, NamesAndValuesSplitAtTheFirstEqualsSign) {
  // The value holds a second equals sign and a space, so splitting at the last sign or trimming
  // would change it.
  const ScopedEnv set("DUDEZERO_TEST_VARIABLE", "a=b =c");
  const ScopedEnv bad("DUDEZERO_TEST_NOT_UTF8", "caf\xE9");
  const auto variables = environment_variables();
  const auto value_of = [&](std::string_view name) -> std::optional<std::string> {
    for (const auto& [n, v] : variables)
      if (n == name) return v;
    // A missing name gives no value, which cannot equal the expected text.
    return std::nullopt;
  };
  EXPECT_EQ(value_of("DUDEZERO_TEST_VARIABLE"), "a=b =c");
#if !defined(_WIN32)
  // The lone byte E9 is not valid UTF-8 and comes back as U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(value_of("DUDEZERO_TEST_NOT_UTF8"), "caf\xEF\xBF\xBD");
#endif
}

}  // namespace
}  // namespace vorla_base::platform
