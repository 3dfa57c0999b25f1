/*
 * Exercises a local GenericNodeRegistry, apart from the shared one, through insertion,
 * replacement, lookup and listing.
 */
#include "vorla_client/graph/generic_registry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vorla_client {
namespace {

// The two readers differ in their message alone, which tells which of them an entry holds.
Result<std::unique_ptr<GenericNodeSpec>> fails(std::span<const json::MemberRef>) {
  return Error{"first"};
}
Result<std::unique_ptr<GenericNodeSpec>> fails_too(std::span<const json::MemberRef>) {
  return Error{"second"};
}

TEST(GenericNodeRegistry, InsertLookupAndReplace) {
  GenericNodeRegistry registry;
  Result<std::vector<std::string>> none = registry.names();
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  registry.insert("Breakdown", &fails);
  registry.insert("Another", &fails);
  registry.insert("Breakdown", &fails_too);
  auto reader = registry.lookup("Breakdown");
  ASSERT_TRUE(reader.ok());
  ASSERT_TRUE(reader->has_value());
  // Unwraps the result and then the optional, and calls the reader with no fields. A name that is
  // not found gives an empty optional, not an error.
  EXPECT_EQ((**reader)({}).message(), "second");
  auto missing = registry.lookup("breakdown");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  // Names come back sorted, and the replaced one is listed once.
  EXPECT_EQ(*registry.names(), (std::vector<std::string>{"Another", "Breakdown"}));
}

}  // namespace
}  // namespace vorla_client
