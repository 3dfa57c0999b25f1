/*
 * Checks identifiers as values: compared, ordered and hashed by their text, while copies share one
 * counted piece of storage. The tests look at that sharing through shared_text(), whose share
 * count must rise and fall with the copies, also across threads. The rest pins the diagnostic
 * text, how references combine a node with a column, and the names and numbers of the join modes.
 */
#include "vorla_client/model/identifiers.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace vorla_client {
namespace {

TEST(Identifiers, CompareOrderAndHashByContent) {
  // a1 and a2 get their text from separate sources, so their storage differs and the equality
  // below can only come from the content.
  const NodeName a1("a"), a2(std::string("a")), ab("ab"), b("b"), empty("");
  EXPECT_FALSE(a1.shared_text().same_storage(a2.shared_text()));
  EXPECT_EQ(a1, a2);
  EXPECT_EQ(std::hash<NodeName>{}(a1), std::hash<NodeName>{}(a2));
  EXPECT_EQ(a1 <=> a2, std::strong_ordering::equal);
  EXPECT_LT(empty, a1);
  EXPECT_LT(a1, ab);
  EXPECT_LT(ab, b);
  EXPECT_NE(a1, ab);
  // Unsigned bytes: a non-ASCII first byte orders after every ASCII one.
  EXPECT_LT(NodeName("z"), NodeName("\xC3\xA9"));

  // Inserted as b, ab, a; iteration must give a, ab, b, with the shorter text first where one is a
  // prefix of the other.
  std::map<NodeName, int> sorted{{b, 1}, {ab, 2}, {a1, 3}};
  std::vector<std::string> keys;
  for (const auto& [k, v] : sorted) keys.push_back(k.to_string());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "ab", "b"}));
}

TEST(Identifiers, CopiesShareTheText) {
  const NodeName node("orders");
  EXPECT_EQ(node.shared_text().share_count(), 1u);
  {
    const NodeName copy = node;
    // Making a column name from a node name shares the text too, so node, copy and column give a
    // count of 3 until the block ends.
    const ColumnName column(node);
    EXPECT_TRUE(copy.shared_text().same_storage(node.shared_text()));
    EXPECT_TRUE(column.shared_text().same_storage(node.shared_text()));
    EXPECT_EQ(column.text(), "orders");
    EXPECT_EQ(node.shared_text().share_count(), 3u);
  }
  EXPECT_EQ(node.shared_text().share_count(), 1u);
  // The empty text holds no storage at all.
  EXPECT_EQ(NodeName("").shared_text().share_count(), 0u);
  EXPECT_TRUE(NodeName().empty());
}

TEST(Identifiers, CopyOutlivesOriginal) {
  auto original = std::make_unique<ValueNodeRef>(NodeName("n"), ColumnName("c"));
  const ValueNodeRef copy = *original;
  // Destroys the original before the copy is read, so the copy must keep the texts alive by
  // itself.
  original.reset();
  EXPECT_EQ(copy.node.text(), "n");
  EXPECT_EQ(copy.column.text(), "c");
}

TEST(Identifiers, SharesReleasedFromManyThreads) {
  const NodeName node("shared");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each pass takes two shares of the same text and drops them, 80000 in all over four threads.
    // An update of the count lost between threads would leave it different from 1 at the end.
    threads.emplace_back([&node] {
      for (int i = 0; i < 10000; ++i) {
        NodeName copy = node;
        ColumnName column(copy);
        (void)column;
      }
    });
  }
  // The count is read only after every thread has finished; a std::thread destroyed while still
  // joinable would also end the program.
  for (auto& t : threads) t.join();
  EXPECT_EQ(node.shared_text().share_count(), 1u);
}

TEST(Identifiers, DiagnosticText) {
  EXPECT_EQ(debug_text(NodeName("a")), R"(NodeName { name: "a" })");
  EXPECT_EQ(debug_text(ColumnName("b")), R"(ColumnName { name: "b" })");
  EXPECT_EQ(debug_text(DataViewName("v")), R"(DataViewName { name: "v" })");
  EXPECT_EQ(debug_text(BranchId("x")), R"(BranchId("x"))");
  EXPECT_EQ(debug_text(NodeName("q\"'\\\n\x01")), R"(NodeName { name: "q\"'\\\n\u{1}" })");
  EXPECT_EQ(debug_text(ValueNodeRef(NodeName("a"), ColumnName("b"))),
            R"(NodeRef(NodeName { name: "a" }, ColumnName { name: "b" }))");
  EXPECT_EQ(debug_text(std::vector<NodeName>{NodeName("a"), NodeName("b")}),
            R"([NodeName { name: "a" }, NodeName { name: "b" }])");
  EXPECT_EQ(debug_text(std::vector<NodeName>{}), "[]");
  EXPECT_EQ(debug_text(JoinMode::Semi), "Semi");
  std::ostringstream display;
  // Streaming gives the bare text, with no type name, outer quotes or escapes, unlike debug_text.
  display << NodeName("plain \"name\"");
  EXPECT_EQ(display.str(), "plain \"name\"");
}

TEST(ValueNodeRefs, EqualityAndHash) {
  // One text alone fills both node and column, each with storage of its own.
  const ValueNodeRef from_text("a");
  EXPECT_EQ(from_text.node.text(), "a");
  EXPECT_EQ(from_text.column.text(), "a");
  EXPECT_FALSE(from_text.node.shared_text().same_storage(from_text.column.shared_text()));
  EXPECT_EQ(from_text, ValueNodeRef(NodeName("a"), ColumnName("a")));
  EXPECT_NE(from_text, ValueNodeRef(NodeName(""), ColumnName("a")));
  // node and column hash in order: swapping them must not collide by design.
  const ValueNodeRef ab(NodeName("a"), ColumnName("b")), ba(NodeName("b"), ColumnName("a"));
  EXPECT_NE(std::hash<ValueNodeRef>{}(ab), std::hash<ValueNodeRef>{}(ba));
  // The third element equals ab, so the set keeps two.
  std::unordered_set<ValueNodeRef> set{ab, ba, ValueNodeRef(NodeName("a"), ColumnName("b"))};
  EXPECT_EQ(set.size(), 2u);
}

TEST(JoinModes, NamesAndValues) {
  EXPECT_EQ(static_cast<int>(JoinMode::Left), 0);
  EXPECT_EQ(static_cast<int>(JoinMode::Anti), 6);
  EXPECT_EQ(join_mode_from_name("Semi"), JoinMode::Semi);
  // Names match by exact case; an unknown one gives nullopt.
  EXPECT_EQ(join_mode_from_name("semi"), std::nullopt);
  for (JoinMode m : {JoinMode::Left, JoinMode::Right, JoinMode::Inner, JoinMode::Cross,
                     JoinMode::Full, JoinMode::Semi, JoinMode::Anti}) {
    EXPECT_EQ(join_mode_from_name(join_mode_name(m)), m);
  }
}

}  // namespace
}  // namespace vorla_client
