/*
 * Runs a small generic node kind through the node list reader, the writer, copying and failure.
 * The reader finds the kind by its type name in the shared registry, so the fixture registers it
 * before any list is read. The writer goes the other way through the virtual methods of the spec.
 * Registrations outlive a single test, so expectations about the registered names must tolerate
 * additional ones.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vorla_client/graph/generic_registry.hpp"
#include "vorla_client/graph/node.hpp"
#include "vorla_client/graph/node_list_reader.hpp"
#include "vorla_client/graph/node_list_writer.hpp"
#include "vorla_client/json/read.hpp"
#include "vorla_client/model/identifiers_json.hpp"

namespace vorla_client {
namespace {

// A small generic kind: a list of references, and a switch that makes its
// write fail half-way.
class Probe final : public GenericNodeSpec {
 public:
  // The only state that is read from and written to text. A reference may be a bare column, "a",
  // or a node and column pair, ["t","b"].
  std::vector<ValueNodeRef> refs;
  // Not part of the text form: a Probe that was read always has it false, and tests set it
  // directly.
  bool fail_write = false;

  std::vector<Node> expand_group(const NodeName&) const override { return {}; }
  void visit_value_node_refs(ValueNodeRefVisitorImmutable& visitor) const override {
    for (const ValueNodeRef& r : refs) visitor.visit_value_node_refs(r);
  }
  void visit_value_node_refs_mut(ValueNodeRefVisitor& visitor) override {
    for (ValueNodeRef& r : refs) visitor.visit_value_node_refs_mut(r);
  }
  std::string debug_text() const override { return "Probe"; }
  // Copies through the copy constructor, so the clone owns its own vector of references.
  std::unique_ptr<GenericNodeSpec> clone_spec() const override {
    return std::make_unique<Probe>(*this);
  }
  // Writes the fields alone; the surrounding object and its "type" entry come from the caller. The
  // failure is returned after refs has gone to the writer, so the caller is left with partial
  // output to discard.
  Result<void> write_fields(json::JsonWriter& out) const override {
    out.key("refs");
    json::write(out, refs);
    if (fail_write) return Error{"probe cannot be written"};
    return {};
  }
  std::string_view type_name() const override { return "Probe"; }

  // Binds the vector to the required field refs. Fields without a slot are ignored, which is how
  // "extra" disappears in the round trip, and a read error is handed back unchanged.
  static Result<std::unique_ptr<GenericNodeSpec>> read(std::span<const json::MemberRef> fields) {
    auto probe = std::make_unique<Probe>();
    std::array slots{json::field("refs", probe->refs)};
    if (Result<void> r = json::read_members(fields, slots); !r) {
      return std::move(r).error();
    }
    return std::unique_ptr<GenericNodeSpec>(std::move(probe));
  }
};

class GenericNodes : public ::testing::Test {
 protected:
  // Runs once, before the first test of this fixture.
  static void SetUpTestSuite() { generic_node_registry().insert("Probe", &Probe::read); }
};

TEST_F(GenericNodes, RoundTripThroughBothLayouts) {
  const std::string text =
      R"([{"name":"g","spec":{"type":"Probe","refs":["a",["t","b"]],"extra":1},"metadata":{}}])";
  Result<std::vector<Node>> nodes = read_node_list(text);
  ASSERT_TRUE(nodes.ok()) << nodes.message();
  ASSERT_TRUE(std::holds_alternative<GenericSpec>((*nodes)[0].spec));
  std::string compact;
  ASSERT_TRUE(append_node_list_compact(compact, *nodes).ok());
  EXPECT_EQ(compact,
            R"([{"name":"g","spec":{"type":"Probe","refs":["a",["t","b"]]},"metadata":{}}])");
  Result<std::string> pretty = node_list_pretty(*nodes);
  ASSERT_TRUE(pretty.ok());
  Result<std::vector<Node>> again = read_node_list(*pretty);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *nodes);
}

// The spec begins after 20 bytes and is 16 long, so the error is placed at column 36, just behind
// it. No "Error deserializing" prefix appears, unlike for built-in kinds.
TEST_F(GenericNodes, ReaderErrorIsPassedOnWithoutWrapper) {
  const std::string text = R"([{"name":"g","spec":{"type":"Probe"}}])";
  Result<std::vector<Node>> nodes = read_node_list(text);
  ASSERT_FALSE(nodes.ok());
  EXPECT_EQ(nodes.message(), "missing field `refs` at line 1 column 36");
}

TEST_F(GenericNodes, BuiltinNamesComeFirstAndCaseMatters) {
  // Registering under a built-in name is accepted but has no effect on reading: the spec still
  // becomes a Fork. The entry stays in the registry afterwards.
  generic_node_registry().insert("Fork", &Probe::read);
  Result<std::vector<Node>> nodes =
      read_node_list(R"([{"name":"f","spec":{"type":"Fork","value_nodes":[]}}])");
  ASSERT_TRUE(nodes.ok());
  EXPECT_TRUE(std::holds_alternative<Fork>((*nodes)[0].spec));
  Result<std::vector<Node>> lower = read_node_list(R"([{"name":"p","spec":{"type":"probe"}}])");
  ASSERT_FALSE(lower.ok());
  // Matched in pieces, since the list of names depends on what has been registered so far.
  EXPECT_NE(lower.message().find("Node type variant 'probe' has not been registered. "
                                 "Registered types are ["),
            std::string::npos);
  EXPECT_NE(lower.message().find("Probe"), std::string::npos);
}

TEST_F(GenericNodes, CopyIsIndependent) {
  auto probe = std::make_unique<Probe>();
  probe->refs.emplace_back(NodeName("a"), ColumnName("x"));
  Node original{NodeName("g"), NodeSpec(std::in_place_type<GenericSpec>, std::move(probe)), {}};
  Node copy = original;
  // Points each reference it visits at node b. Applied to the copy, it would also change the
  // original if the two shared one spec.
  struct Repoint : ValueNodeRefVisitor {
    void visit_value_node_refs_mut(ValueNodeRef& r) override { r.node = NodeName("b"); }
  } repoint;
  std::get<GenericSpec>(copy.spec)->visit_value_node_refs_mut(repoint);
  // A cast to a reference throws if the spec is of another type, so no null check is needed.
  const auto& original_probe = dynamic_cast<const Probe&>(*std::get<GenericSpec>(original.spec));
  const auto& copied_probe = dynamic_cast<const Probe&>(*std::get<GenericSpec>(copy.spec));
  EXPECT_EQ(original_probe.refs[0].node, NodeName("a"));
  EXPECT_EQ(copied_probe.refs[0].node, NodeName("b"));
  EXPECT_NE(copy, original);
}

TEST_F(GenericNodes, WriteErrorStopsTheWholeWriteAndKeepsNothing) {
  auto probe = std::make_unique<Probe>();
  probe->fail_write = true;
  std::vector<Node> nodes;
  // The Fork comes first and can be written, so the failure strikes in the middle of the list. The
  // buffer must nevertheless end up holding just its earlier content.
  nodes.push_back(Node{NodeName("f"), Fork{}, {}});
  nodes.push_back(
      Node{NodeName("g"), NodeSpec(std::in_place_type<GenericSpec>, std::move(probe)), {}});
  std::string body = "prefix";
  Result<void> compact = append_node_list_compact(body, nodes);
  ASSERT_FALSE(compact.ok());
  EXPECT_EQ(compact.message(), "probe cannot be written");
  EXPECT_EQ(body, "prefix");
  Result<std::string> pretty = node_list_pretty(nodes);
  ASSERT_FALSE(pretty.ok());
  EXPECT_EQ(pretty.message(), "probe cannot be written");
}

}  // namespace
}  // namespace vorla_client
