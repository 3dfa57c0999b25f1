/*
 * Tests the table builder from creation through editing to the final node list. A builder holds
 * finished upstream nodes, one open table and that table's name; the in-place operations append to
 * the open table, and build consumes the builder, removes repeated names, merges source nodes that
 * read the same column of the same view, and puts the open table last unless its name is already
 * taken. Expected operations are checked by position, where index 0 is the select that the source
 * table starts with. Copies are made wherever a builder is needed after a consuming call.
 */
#include "vorla_client/dsl/table_builder.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support/graph_check.hpp"
#include "support/pipelines.hpp"
#include "vorla_client/dsl/builder.hpp"
#include "vorla_client/dsl/make_node.hpp"

namespace vorla_client::dsl {
namespace {

using namespace testing;
using Strings = std::vector<std::string>;

// The node must hold a Table; for another kind std::get throws and the test fails.
const Table& table_of(const Node& node) {
  return std::get<Table>(node.spec);
}

// Puts a backslash before each regex special character in the prefix, so that "a.b" matches a
// literal dot, and then requires an @ and exactly seven letters or digits up to the end of the
// name.
bool is_generated(std::string_view name, std::string_view prefix) {
  return std::regex_match(
      std::string(name),
      std::regex(
          std::regex_replace(std::string(prefix), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
          "@[A-Za-z0-9]{7}"));
}

Strings node_names(const std::vector<Node>& nodes) {
  Strings out;
  for (const Node& n : nodes) out.push_back(n.name.to_string());
  return out;
}

TEST(BuilderToTable, EmptyBuilderGivesOneTableWithAnEmptySelect) {
  TableBuilder t = Builder{}.to_table();
  EXPECT_TRUE(is_generated(t.name.text(), "tbl_from_source_nodes_")) << t.name;
  const std::vector<Node> nodes = build_checked(std::move(t));
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_TRUE(is_generated(nodes[0].name.text(), "tbl_from_source_nodes_"));
  // A table built from nothing carries no metadata.
  EXPECT_FALSE(nodes[0].metadata);
  const Table& table = table_of(nodes[0]);
  EXPECT_TRUE(table.value_nodes.empty());
  ASSERT_EQ(table.table_operations.size(), 1u);
  // The select is present but has no columns, which differs from having no operation: the table
  // outputs nothing.
  EXPECT_EQ(table.table_operations[0], (TableOperation{TableOperation::Select{}}));
  EXPECT_TRUE(outputs(table, nodes[0].name).empty());
}

TEST(BuilderToTable, SourceColumnsNodesAndDerivedColumnsInOrder) {
  Builder builder =
      Builder{}.with_source_columns({ValueNodeRef(NodeName("src_a"), ColumnName("a")),
                                     ValueNodeRef(NodeName("src_b"), ColumnName("b"))});
  // A source node brings its reference and its definition together, so it becomes an input of the
  // table and also a node in the builder's list. The source columns above bring references alone.
  builder.source_nodes.emplace_back(ValueNodeRef(NodeName("own"), ColumnName("c")),
                                    sql_node("own", "c", "v"));
  // The source column is c but the table shows it as c2, because the mapping pairs the output name
  // first with the source name second.
  builder.col_mappings.push_back(ColMapping{ColumnName("c2"), ColumnName("c")});
  builder.derived_columns.emplace_back(ColumnName("total"),
                                       DerivedNode{RuleSet{{}, col("c")}, {}, ColumnName("total")});
  // with_source_columns has already added the mappings of a and b to themselves, and the one added
  // by hand follows them.
  EXPECT_EQ(builder.col_mappings, (std::vector<ColMapping>{{ColumnName("a"), ColumnName("a")},
                                                           {ColumnName("b"), ColumnName("b")},
                                                           {ColumnName("c2"), ColumnName("c")}}));
  TableBuilder t = std::move(builder).to_table();

  ASSERT_EQ(t.nodes.size(), 2u);
  EXPECT_EQ(t.nodes[0].name.text(), "own");
  // The derived node's name is generated from its column name, so it is read back here to build
  // the expected input reference.
  const std::string derived = t.nodes[1].name.to_string();
  EXPECT_TRUE(is_generated(derived, "total_")) << derived;
  // Inputs keep a fixed order: source columns, then source nodes, then derived columns.
  EXPECT_EQ(ref_texts(t.table.value_nodes),
            (Strings{"src_a:a", "src_b:b", "own:c", derived + ":total"}));
  ASSERT_EQ(t.table.table_operations.size(), 1u);
  TableOperation::Select expected;
  // The select follows the mappings alone. total has no mapping, so it is an input that operations
  // can read but not a selected column.
  expected.columns = {
      {ColumnName("a"), col("a")}, {ColumnName("b"), col("b")}, {ColumnName("c2"), col("c")}};
  EXPECT_EQ(t.table.table_operations[0], TableOperation{expected});

  // The external source columns come from elsewhere in a real graph.
  std::vector<Node> nodes = std::move(t).build();
  // Without these two nodes the checker would report src_a and src_b as missing.
  nodes.insert(nodes.begin(), {sql_node("src_a", "a", "v"), sql_node("src_b", "b", "v")});
  EXPECT_EQ(graph_problems(nodes), Strings{});
}

TEST(Build, FirstNodeOfANameWinsAndTheOpenTableComesLast) {
  TableBuilder t = source_table("t", {"a"});
  // An upstream node with the open table's name: the open table is dropped.
  t.nodes.push_back(sql_node("t", "t", "w"));
  // Repeats are judged by name alone: this fork node is dropped because the source node t_a comes
  // earlier, though the two have nothing else in common.
  t.nodes.push_back(make_node(NodeName("t_a"), Fork{}));  // same name, other kind
  const std::vector<Node> nodes = std::move(t).build();
  EXPECT_EQ(node_names(nodes), (Strings{"t_a", "t"}));
  EXPECT_TRUE(std::holds_alternative<SqlValueNode>(nodes[0].spec));
  // The surviving t is the upstream source node, so an open table gives way to an upstream node of
  // its name.
  EXPECT_TRUE(std::holds_alternative<SqlValueNode>(nodes[1].spec));
}

TEST(Build, SourceNodesOfOneColumnAndViewMergeIntoTheFirst) {
  // s1 and s2 read column x of view v (s2 through its node name); s3 reads x
  // of another view; s4 another column of v; d derives x. Only s2 goes.
  std::vector<Node> upstream;
  upstream.push_back(sql_node("s1", "x", "v"));
  // Here the node and its column are both called x, which sets up the difference between the
  // reference x:x, which names a node, and a plain col("x"), which does not.
  upstream.push_back(
      into_node(SqlValueNode{"x", DataViewName("v"), DataType::Int, std::nullopt}, NodeName("x")));
  // A node of another kind also merges when its view and column match those of an earlier source.
  upstream.push_back(
      into_node(GraphQlArrayParam{"p", "q", DataViewName("v"), DataType::Int, ColumnName("x")},
                NodeName("s2")));
  upstream.push_back(sql_node("s3", "x", "w"));
  upstream.push_back(sql_node("s4", "y", "v"));
  Rule rule{greater(ref_expr("s2", "x"), int_lit(1)), ref_expr("x", "x"), std::nullopt};
  upstream.push_back(make_node(
      NodeName("d"),
      DerivedNode{RuleSet{{rule}, ref_expr("s2", "x")}, {NodeName("s2")}, ColumnName("x")}));
  upstream.push_back(make_node(NodeName("j"), Join{NodeName("s2"),
                                                   NodeName("s3"),
                                                   JoinMode::Left,
                                                   {{ref_expr("s2", "x"), ref_expr("s3", "x")}},
                                                   "_right",
                                                   std::nullopt,
                                                   std::nullopt}));
  upstream.push_back(
      make_node(NodeName("u"), Union{{NodeName("s2"), NodeName("s4")}, std::nullopt}));
  upstream.push_back(
      make_node(NodeName("f"), Fork{{ValueNodeRef(NodeName("s2"), ColumnName("x"))}}));
  upstream.push_back(
      make_node(NodeName("g"), GroupBy{{ValueNodeRef(NodeName("s2"), ColumnName("x"))},
                                       {Aggregation{Aggregation::WeightedSum{
                                           ValueNodeRef(NodeName("s2"), ColumnName("x")),
                                           ValueNodeRef(NodeName("s4"), ColumnName("y"))}}},
                                       greater(ref_expr("s2", "x"), int_lit(0))}));
  Table open;
  // Two inputs that point at different nodes before the merge, and at the same one after it.
  open.value_nodes = {ValueNodeRef(NodeName("s2"), ColumnName("x")),
                      ValueNodeRef(NodeName("x"), ColumnName("x"))};
  // One side of the comparison names the node and the other is a plain column, so one filter shows
  // which kind of reference is rewritten.
  open.table_operations.push_back(
      TableOperation{TableOperation::Filter{greater(ref_expr("s2", "x"), col("x"))}});
  open.table_operations.push_back(
      TableOperation{TableOperation::Sort{{SortBy{ref_expr("s2", "x"), true, false}}}});
  open.table_operations.push_back(
      TableOperation{TableOperation::WithColumns{{{ColumnName("n"), ref_expr("s2", "x")}}}});

  const std::vector<Node> nodes =
      TableBuilder(std::move(upstream), std::move(open), NodeName("t")).build();
  // The nodes named x and s2 both fold into s1, the earliest of the three. s3 stays because its
  // view differs, s4 because its column does.
  EXPECT_EQ(node_names(nodes), (Strings{"s1", "s3", "s4", "d", "j", "u", "f", "g", "t"}));
  // Finds a node by name and returns a reference into nodes, which stays valid because that list
  // is const. A missing name throws, so the checks below cannot run on a wrong node.
  auto at = [&](std::string_view name) -> const NodeSpec& {
    for (const Node& n : nodes)
      if (n.name.text() == name) return n.spec;
    throw std::runtime_error("no node");
  };
  // The expected rule after merging: s2:x in the condition and x:x in the result have both become
  // s1:x.
  Rule moved{greater(ref_expr("s1", "x"), int_lit(1)), ref_expr("s1", "x"), std::nullopt};
  // Column references in the rules move to s1, while the list of node names in the derived node
  // still says s2.
  EXPECT_EQ(
      std::get<DerivedNode>(at("d")),
      (DerivedNode{RuleSet{{moved}, ref_expr("s1", "x")}, {NodeName("s2")}, ColumnName("x")}));
  const Join& join = std::get<Join>(at("j"));
  EXPECT_EQ(join.left.text(), "s2");  // names are not references
  EXPECT_EQ(join.join_on[0].first, ref_expr("s1", "x"));
  EXPECT_EQ(std::get<Union>(at("u")).inputs[0].text(), "s2");
  EXPECT_EQ(ref_texts(std::get<Fork>(at("f")).value_nodes), Strings{"s1:x"});
  const GroupBy& g = std::get<GroupBy>(at("g"));
  EXPECT_EQ(ref_texts(g.attributes), Strings{"s1:x"});
  // Within one aggregation each reference is handled by itself: the first moves to s1 and s4:y
  // stays.
  EXPECT_EQ(g.value_nodes[0],
            (Aggregation{Aggregation::WeightedSum{ValueNodeRef(NodeName("s1"), ColumnName("x")),
                                                  ValueNodeRef(NodeName("s4"), ColumnName("y"))}}));
  EXPECT_EQ(g.filter, greater(ref_expr("s1", "x"), int_lit(0)));
  const Table& t = std::get<Table>(at("t"));
  // Re-pointing does not shorten the input list: both entries now read s1:x and both are kept.
  EXPECT_EQ(ref_texts(t.value_nodes), (Strings{"s1:x", "s1:x"}));
  // The plain col("x") is untouched, since it names no node.
  EXPECT_EQ(t.table_operations[0],
            TableOperation{TableOperation::Filter{greater(ref_expr("s1", "x"), col("x"))}});
  EXPECT_EQ(t.table_operations[1],
            (TableOperation{TableOperation::Sort{{SortBy{ref_expr("s1", "x"), true, false}}}}));
  EXPECT_EQ(
      t.table_operations[2],
      (TableOperation{TableOperation::WithColumns{{{ColumnName("n"), ref_expr("s1", "x")}}}}));
}

TEST(Build, WithoutRepeatsTheNodesComeBackInOrder) {
  // Gives the source nodes t_a and t_b, with the open table t still outside the node list.
  TableBuilder t = source_table("t", {"a", "b"});
  const std::vector<Node> before = t.nodes;
  const std::vector<Node> nodes = build_checked(std::move(t));
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0], before[0]);
  EXPECT_EQ(nodes[1], before[1]);
  EXPECT_EQ(nodes[2].name.text(), "t");
}

// The nodes as built, without the copy: the same nodes as `build` gives when
// nothing merges (first of each name, the open table last or dropped), and
// nothing when source nodes merge, since those are re-pointed.
TEST(Build, NodesAsBuiltAgreeWithBuildUnlessSourcesMerge) {
  struct Case {
    const char* what;
    TableBuilder builder;
    bool merges;
  };
  std::vector<Case> cases;
  cases.push_back({"plain", source_table("t", {"a", "b"}), false});
  {
    TableBuilder t = source_table("t", {"a"});
    t.nodes.push_back(sql_node("t", "t", "w"));              // the open table's name
    t.nodes.push_back(make_node(NodeName("t_a"), Fork{}));  // a repeated name
    cases.push_back({"repeated names", std::move(t), false});
  }
  {
    TableBuilder t = source_table("t", {"a"});
    t.nodes.push_back(sql_node("other", "a", "t"));  // column a of view t again
    // The filter refers to the later source node, so merging it into t_a would have to change the
    // open table, which a list of pointers to the existing nodes cannot express.
    t.filter_in_place(greater(ref_expr("other", "a"), int_lit(1)));
    cases.push_back({"merging sources", std::move(t), true});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Kept so that the end of the loop can show that nodes_as_built left the builder as it was.
    const TableBuilder before = c.builder;
    // The result points at existing nodes, so open and c.builder.nodes must both outlive kept and
    // must not change while it is in use.
    Node open = make_node(c.builder.name, c.builder.table);
    const std::optional<std::vector<const Node*>> kept = nodes_as_built(c.builder.nodes, open);
    // build consumes its builder, so it runs on a copy; moving c.builder itself would pull the
    // nodes from under the pointers in kept.
    const std::vector<Node> built = TableBuilder(c.builder).build();
    if (c.merges) {
      EXPECT_FALSE(kept);
      // The builder has two source nodes, t_a and other. One merges away and the open table is
      // added, which gives two again.
      EXPECT_EQ(built.size(), c.builder.nodes.size());  // one source merged away
    } else {
      ASSERT_TRUE(kept);
      ASSERT_EQ(kept->size(), built.size());
      for (std::size_t i = 0; i < built.size(); ++i) EXPECT_EQ(*(*kept)[i], built[i]) << i;
    }
    EXPECT_EQ(c.builder.nodes, before.nodes);
    EXPECT_EQ(c.builder.table, before.table);
  }
}

TEST(TableBuilderCopy, IsDeepAndSharesNameText) {
  TableBuilder original = source_table("t", {"a"});
  original.filter_in_place(greater(col("a"), int_lit(1)));
  TableBuilder copy = original;
  // The name's text is the one part that copies share; the edits below must not reach the
  // original.
  EXPECT_TRUE(copy.name.shared_text().same_storage(original.name.shared_text()));
  const TableBuilder snapshot = original;
  copy.rename_in_place({{"a", "b"}});
  std::get<SqlValueNode>(copy.nodes[0].spec).sql_projection = "changed";
  // Index 1 is the filter, after the initial select at 0; the rename on the copy was appended
  // behind it at 2.
  std::get<TableOperation::Filter>(copy.table.table_operations[1].op).condition = Condition();
  EXPECT_EQ(original.nodes, snapshot.nodes);
  EXPECT_EQ(original.table, snapshot.table);
  // One source node plus the open table; the rename added an operation, not a node.
  EXPECT_EQ(build_checked(std::move(copy)).size(), 2u);
}

TEST(TableBuilderSlot, TakingLeavesTheEmptyBuilder) {
  TableBuilder slot = source_table("t", {"a"});
  // Moves the builder out and leaves a usable empty one behind, so the slot can still be read
  // afterwards.
  TableBuilder taken = take_table_builder(slot);
  EXPECT_EQ(taken.name.text(), "t");
  EXPECT_EQ(taken.nodes.size(), 1u);
  EXPECT_TRUE(slot.nodes.empty());
  EXPECT_EQ(slot.table, Table{});
  // The placeholder builder gets a generated name too, with the tail directly after the prefix and
  // no underscore between them.
  EXPECT_TRUE(is_generated(slot.name.text(), "default_uninit_table")) << slot.name;
  // For a builder that is already a table builder the conversion keeps the name.
  TableBuilder plain = std::move(taken).into_table_builder();
  EXPECT_EQ(plain.name.text(), "t");
}

// ---- operations on the open table

TableOperation select_cols(const Strings& names) {
  TableOperation::Select s;
  for (const std::string& n : names) s.columns.emplace_back(ColumnName(n), col(n));
  return TableOperation{s};
}

// Each pair is output name first, source column second, the reverse of rename_in_place: renaming b
// to x is {"b", "x"} there and {"x", "b"} here.
TableOperation select_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  TableOperation::Select s;
  for (const auto& [name, source] : pairs) s.columns.emplace_back(ColumnName(name), col(source));
  return TableOperation{s};
}

TEST(TableOps, RenameDropAndSelect) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // op runs on a fresh table with the given columns; appended is the single operation it must add,
  // and outputs_after the column names that result.
  struct Case {
    const char* what;
    Strings columns;
    std::function<void(TableBuilder&)> op;
    TableOperation appended;
    Strings outputs_after;
  };
  const Case cases[] = {
      {"rename one",
       {"a", "b", "c"},
       [](TableBuilder& t) {
         // A rename is stored as a select of every current column, so columns that are not renamed
         // must be listed too or they would be lost.
         t.rename_in_place({{"b", "x"}});
       },
       select_pairs({{"a", "a"}, {"x", "b"}, {"c", "c"}}),
       {"a", "x", "c"}},
      {"later pair wins",
       {"a"},
       [](TableBuilder& t) {
         // Both pairs name the same source column, so the second replaces the first and one column
         // y comes out, not x and y.
         t.rename_in_place({{"a", "x"}, {"a", "y"}});
       },
       select_pairs({{"y", "a"}}),
       {"y"}},
      {"swap",
       {"a", "b"},
       [](TableBuilder& t) {
         // Pairs are matched against the old names all at once. Applied one after another they
         // would turn a, b into b, b and then into a, a.
         t.rename_in_place({{"a", "b"}, {"b", "a"}});
       },
       select_pairs({{"b", "a"}, {"a", "b"}}),
       {"b", "a"}},
      {"rename unknown",
       {"a", "b"},
       [](TableBuilder& t) {
         // An unknown name is no error; the select is still appended, mapping each column to
         // itself.
         t.rename_in_place({{"z", "y"}});
       },
       select_cols({"a", "b"}),
       {"a", "b"}},
      {"two to one name",
       {"a", "b"},
       [](TableBuilder& t) {
         // Two columns may end up with the same name; neither is dropped or given a suffix.
         t.rename_in_place(Pairs{{"a", "n"}, {"b", "n"}});
       },
       select_pairs({{"n", "a"}, {"n", "b"}}),
       {"n", "n"}},
      {"drop some",
       {"a", "b", "c"},
       [](TableBuilder& t) {
         // b is removed, and z, which the table does not have, is ignored.
         t.drop_many_in_place({"b", "z"});
       },
       select_cols({"a", "c"}),
       {"a", "c"}},
      {"drop all",
       {"a", "b"},
       [](TableBuilder& t) {
         // Dropping everything leaves a select with no columns rather than no select, so the
         // outputs are empty.
         t.drop_many_in_place({"a", "b"});
       },
       select_cols({}),
       {}},
      {"drop is case-sensitive",
       {"a", "b"},
       [](TableBuilder& t) { t.drop_many_in_place({"B"}); },
       select_cols({"a", "b"}),
       {"a", "b"}},
      {"drop one",
       {"a", "b", "c"},
       [](TableBuilder& t) { t.drop_in_place(ColumnName("b")); },
       select_cols({"a", "c"}),
       {"a", "c"}},
      {"select repeats",
       {"a", "b"},
       [](TableBuilder& t) {
         // The list is taken as written: repeats stay, and c is accepted although the table has
         // just a and b.
         t.select_in_place({"c", "a", "c"});
       },
       select_cols({"c", "a", "c"}),
       {"c", "a", "c"}},
      {"with columns replaces",
       {"a", "b"},
       [](TableBuilder& t) {
         std::vector<NamedColumn> cols;
         cols.emplace_back("a", int_lit(1));
         // Replacing an existing column also moves it: a leaves its first place and comes out
         // after b.
         t.with_columns_in_place(std::move(cols));
       },
       TableOperation{TableOperation::WithColumns{{{ColumnName("a"), int_lit(1)}}}},
       {"b", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TableBuilder t = source_table("t", c.columns);
    c.op(t);
    EXPECT_EQ(t.name.text(), "t");
    // One operation comes from source_table, so a count of two shows that op appended exactly one;
    // it also guards the index below.
    ASSERT_EQ(t.table.table_operations.size(), 2u);
    EXPECT_EQ(t.table.table_operations[1], c.appended);
    EXPECT_EQ(output_names(t), c.outputs_after);
    // Selected names that the table lacks reach the list unchanged.
    if (std::string_view(c.what) != "select repeats") build_checked(std::move(t));
  }
}

TEST(TableOps, SelectAsFilterAndChaining) {
  TableBuilder t = source_table("t", {"price", "q"});
  std::vector<std::pair<Expression, std::string>> items;
  items.emplace_back(binary(BinaryOperator::Add, col("price"), int_lit(1)), "p1");
  const Condition cond = greater(col("q"), int_lit(3));
  // Both calls return the builder they were called on, so they can be chained. The filter has to
  // come first, because it reads q and the select afterwards outputs p1 alone.
  TableBuilder& same = t.filter_in_place(cond).select_as_in_place(std::move(items));
  EXPECT_EQ(&same, &t);
  ASSERT_EQ(t.table.table_operations.size(), 3u);
  EXPECT_EQ(t.table.table_operations[1], TableOperation{TableOperation::Filter{cond}});
  EXPECT_EQ(t.table.table_operations[2],
            (TableOperation{TableOperation::Select{
                {{ColumnName("p1"), binary(BinaryOperator::Add, col("price"), int_lit(1))}}}}));
  EXPECT_EQ(output_names(t), Strings{"p1"});
  // This form consumes t and returns the builder. Its expression reads p1, which exists only as an
  // output of the preceding select.
  TableBuilder next = std::move(t).with_column("n", col("p1"));
  EXPECT_EQ(output_names(next), (Strings{"p1", "n"}));
  build_checked(std::move(next));
}

TEST(TableOps, DetachStartsOverTheOutputs) {
  TableBuilder t = source_table("t", {"a", "b"});
  // An extra upstream node, to show that detach carries none of them over.
  t.nodes.push_back(sql_node("extra", "e", "v"));
  TableBuilder d = std::move(t).detach(NodeName("d"));
  EXPECT_TRUE(d.nodes.empty());
  // Plain build is used because the new table reads from t, which is not in this list;
  // graph_problems would report t as missing. Whoever detaches has to supply t's nodes separately.
  const std::vector<Node> nodes = std::move(d).build();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].name.text(), "d");
  // The outputs of the old table become the inputs of the new one, addressed through the old name
  // t, and the operation list starts empty.
  EXPECT_EQ(ref_texts(table_of(nodes[0]).value_nodes), (Strings{"t:a", "t:b"}));
  EXPECT_TRUE(table_of(nodes[0]).table_operations.empty());
}

}  // namespace
}  // namespace vorla_client::dsl
