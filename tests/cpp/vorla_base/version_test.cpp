#include "vorla_base/version.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

// The version is written once, in project(VERSION); the header is made from it.
TEST(Version, IsTheProjectVersion) {
  std::ifstream in(VORLA_SOURCE_DIR "/CMakeLists.txt");
  ASSERT_TRUE(in) << "cannot read CMakeLists.txt";
  std::stringstream text;
  text << in.rdbuf();
  const std::string cmake = text.str();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(cmake, m, std::regex(R"(project\([^)]*VERSION\s+([0-9][0-9.]*))")));
  EXPECT_EQ(vorla_base::version(), m[1].str());
  EXPECT_EQ(vorla_base::version(), vorla_base::kVersion);
}
