// Golden node lists: the pretty node-list text with generated names
// canonicalised, compared with <folder>/golden/<name>.json under the C++
// tests. Set VORLA_UPDATE_GOLDEN to rewrite the files (then review the diff).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/graph_check.hpp"
#include "vorla_client/graph/node_list_writer.hpp"

namespace vorla_client::testing {

// `folder` is relative to tests/cpp/vorla_client, e.g. "dsl".
inline void expect_golden_in(const std::string& folder, const std::vector<Node>& nodes,
                             const std::string& name) {
  auto text = node_list_pretty(nodes);
  ASSERT_TRUE(text.ok()) << text.message();
  const std::string actual = dsl::testing::canonical_names(*text) + "\n";
  const std::string path = std::string(VORLA_SOURCE_DIR) + "/tests/cpp/vorla_client/" + folder +
                           "/golden/" + name + ".json";
  if (std::getenv("VORLA_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << path;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << name;
}

}  // namespace vorla_client::testing
