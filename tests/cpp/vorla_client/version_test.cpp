/*
 * Pins the version string, so changing the version means changing this test.
 */
#include "vorla_client/version.hpp"

#include <gtest/gtest.h>

TEST(Version, MatchesModuleVersion) { EXPECT_EQ(vorla_client::version(), "0.6.0"); }
