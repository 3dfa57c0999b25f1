// The checker that every builder test relies on must itself catch faults.
#include "support/graph_check.hpp"

#include <gtest/gtest.h>

#include "support/pipelines.hpp"
#include "vorla_client/dsl/make_node.hpp"

namespace vorla_client::dsl {
namespace {

using namespace testing;
using Strings = std::vector<std::string>;

// A table without operations outputs its inputs unchanged, so in these cases the input list alone
// decides which columns can be read.
Node table(std::string_view name, std::vector<ValueNodeRef> inputs) {
  return make_node(NodeName(name), Table{std::move(inputs), {}});
}

ValueNodeRef ref(std::string_view node, std::string_view column) {
  return ValueNodeRef(NodeName(node), ColumnName(column));
}

// Each case compares the complete list of messages, so a fault that is missed and an extra report
// both fail.
TEST(GraphCheck, ReportsEachKindOfFault) {
  struct Case {
    const char* what;
    std::vector<Node> nodes;
    Strings expected;
  };
  std::vector<Case> cases;
  cases.push_back({"sound", {sql_node("s", "a", "v"), table("t", {ref("s", "a")})}, {}});
  cases.push_back({"duplicate name",
                   {sql_node("s", "a", "v"), sql_node("s", "b", "v")},
                   {"duplicate node name s"}});
  cases.push_back(
      {"missing node", {table("t", {ref("gone", "a")})}, {"t refers to missing node gone"}});
  // The checker has no special rule for placeholders: one left in a node is looked up as an
  // ordinary node name and not found.
  cases.push_back({"unresolved placeholder",
                   {table("t", {ref(kLeftTablePlaceholder, "a")})},
                   {"t refers to missing node __LEFT__"}});
  cases.push_back({"missing column",
                   {sql_node("s", "a", "v"), table("t", {ref("s", "b")})},
                   {"t reads missing column b of s"}});
  // The left input s exists and r does not, so exactly one message is expected, naming the join
  // and its absent input.
  cases.push_back({"join input missing",
                   {sql_node("s", "a", "v"), make_node(NodeName("j"), Join{NodeName("s"),
                                                                           NodeName("r"),
                                                                           JoinMode::Left,
                                                                           {},
                                                                           "_right",
                                                                           std::nullopt,
                                                                           std::nullopt})},
                   {"j refers to missing node r"}});
  // Each table reads x from the other and also outputs x, so no column is missing and the loop is
  // the sole fault. It is reported once, at the first node, not once per member.
  cases.push_back(
      {"cycle", {table("a", {ref("b", "x")}), table("b", {ref("a", "x")})}, {"cycle through a"}});
  // A join's outputs carry the suffix on clashing right columns.
  cases.push_back({"join outputs",
                   {sql_node("l", "id", "v"), sql_node("r", "id", "w"),
                    make_node(NodeName("j"), Join{NodeName("l"),
                                                  NodeName("r"),
                                                  JoinMode::Left,
                                                  {},
                                                  "_x",
                                                  std::nullopt,
                                                  std::nullopt}),
                    table("t", {ref("j", "id"), ref("j", "id_x"), ref("j", "id_right")})},
                   {"t reads missing column id_right of j"}});
  // A table naming itself reads its own inputs.
  Table self{{ref("s", "a")}, {}};
  // References by t to its own name are checked against its inputs and not treated as a cycle: t:a
  // is found among them, t:zz is not.
  self.table_operations.push_back(
      TableOperation{TableOperation::Filter{greater(ref_expr("t", "a"), ref_expr("t", "zz"))}});
  cases.push_back({"self reference",
                   {sql_node("s", "a", "v"), make_node(NodeName("t"), std::move(self))},
                   {"t reads missing input column zz of itself"}});
  // The fault's label is printed on failure, since the loop would otherwise not show which case
  // broke.
  for (const Case& c : cases) EXPECT_EQ(graph_problems(c.nodes), c.expected) << c.what;
}

TEST(GraphCheck, CanonicalNamesNumberTailsByFirstAppearance) {
  // A tail is an @ and seven letters or digits. Ab3dEf9 comes first and becomes #1, zzzzzz1 #2 and
  // Qq00000 #3; the second Ab3dEf9 reuses #1, so links between names survive. "x@" and "y@abc" are
  // too short and stay as they are.
  EXPECT_EQ(canonical_names(R"(["join_a@Ab3dEf9_b@zzzzzz1@Qq00000", "a@Ab3dEf9", "x@", "y@abc"])"),
            R"(["join_a@#1_b@#2@#3", "a@#1", "x@", "y@abc"])");
}

}  // namespace
}  // namespace vorla_client::dsl
