/*
 * Pins the JSON form of node lists byte for byte: the pretty and compact layouts, the looser forms
 * the reader accepts, and the exact text and position of its errors. Small helpers wrap one spec
 * in a list, so that tests state just the spec and the column follows from its length. Accepted
 * input is checked by writing it back compactly, rejected input by comparing the whole message.
 * The golden files supply a list of twelve nodes that both layouts must reproduce.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vorla_client/graph/generic_registry.hpp"
#include "vorla_client/graph/node_list_reader.hpp"
#include "vorla_client/graph/node_list_writer.hpp"

namespace vorla_client {
namespace {

// Binary mode keeps the bytes as stored, without newline translation, because the texts are
// compared exactly. A file that cannot be opened gives an empty string, not an error, so callers
// have to check for content or for the node count.
std::string golden(const char* file) {
  std::ifstream in(std::string(VORLA_SOURCE_DIR) + "/tests/cpp/vorla_client/graph/golden/" + file,
                   std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A failed read is recorded but does not stop the test, and an empty list is returned. Tests that
// index into the result must assert its size first.
std::vector<Node> read_ok(std::string_view text) {
  Result<std::vector<Node>> nodes = read_node_list(text);
  EXPECT_TRUE(nodes.ok()) << text << "\n" << (nodes ? "" : nodes.message());
  return nodes ? std::move(nodes).value() : std::vector<Node>();
}

// Starts from an empty buffer, so the result is the list text alone.
std::string compact(const std::vector<Node>& nodes) {
  std::string out;
  EXPECT_TRUE(append_node_list_compact(out, nodes).ok());
  return out;
}

// Falls back to an empty string after recording the failure, as an error result has no value to
// read.
std::string pretty(const std::vector<Node>& nodes) {
  Result<std::string> out = node_list_pretty(nodes);
  EXPECT_TRUE(out.ok());
  return out ? *out : std::string();
}

// A list of one node named n with the given spec object text.
std::string one_node(const std::string& spec) {
  // The optional metadata is left out, so the spec is followed by exactly two closing bytes.
  return R"([{"name":"n","spec":)" + spec + "}]";
}
constexpr std::size_t kSpecStart = 20;  // bytes before the spec in one_node

TEST(NodeListJson, GoldenPrettyAndCompactTextsOfEveryKind) {
  const std::string pretty_text = golden("node_list.json");
  const std::string compact_text = golden("node_list.compact.json");
  // An empty golden text would show up as a confusing syntax error further down, so this stops the
  // test first.
  ASSERT_FALSE(pretty_text.empty());
  std::vector<Node> nodes = read_ok(pretty_text);
  ASSERT_EQ(nodes.size(), 12u);
  EXPECT_EQ(pretty(nodes), pretty_text);
  EXPECT_EQ(compact(nodes), compact_text);
  // Both layouts read back to equal lists.
  EXPECT_EQ(read_ok(compact_text), nodes);
}

// Absent metadata and an empty metadata object are different states and must stay apart: node 0
// has none, node 1 has one with neither field set. The same holds inside it, where false differs
// from unset and an empty source from no source.
TEST(NodeListJson, MetadataStatesSurviveBothLayouts) {
  std::vector<Node> nodes = read_ok(golden("node_list.json"));
  ASSERT_EQ(nodes.size(), 12u);
  EXPECT_FALSE(nodes[0].metadata);
  ASSERT_TRUE(nodes[1].metadata);
  EXPECT_EQ(*nodes[1].metadata, NodeMetadata{});
  EXPECT_EQ(*nodes[2].metadata, (NodeMetadata{true, std::nullopt}));
  EXPECT_EQ(*nodes[3].metadata, (NodeMetadata{false, std::nullopt}));
  EXPECT_EQ(*nodes[4].metadata, (NodeMetadata{std::nullopt, "join.py"}));
  EXPECT_EQ(*nodes[5].metadata, (NodeMetadata{true, ""}));
}

TEST(NodeListJson, EmptyList) {
  EXPECT_EQ(pretty({}), "[]");
  EXPECT_EQ(compact({}), "[]");
  // Whitespace around and inside the list is allowed.
  EXPECT_TRUE(read_ok(" [ ] \n").empty());
}

// What is already in the buffer is kept, so a caller can write the start of a larger object,
// append the list and close the object itself.
TEST(NodeListJson, CompactAppendsToTheBuffer) {
  std::string body = R"({"graph_nodes":)";
  ASSERT_TRUE(append_node_list_compact(body, {}).ok());
  EXPECT_EQ(body, R"({"graph_nodes":[])");
}

// Texts that read, and the compact text they are written back as.
TEST(NodeListJson, AcceptedFormsAndWhatIsWrittenBack) {
  // The written text often differs from the input, since the writer has one form for what the
  // reader takes in several.
  struct Case {
    std::string text;
    std::string written;
  };
  const std::string fork = R"({"type":"Fork","value_nodes":[]})";
  // A node may be an array of name, spec and metadata, where trailing elements can be missing or
  // null. An empty array in the metadata place means metadata without fields, written as {},
  // whereas null means none and is not written. A sort entry may also be an array: [by,true,false]
  // becomes descending true and nulls_last false. Parameters of an HttpValueNode are written with
  // top-level keys sorted, b and a becoming a and b, while the nested y and x keep their order.
  const std::vector<Case> cases = {
      // Envelope.
      {R"([["n",)" + fork + "]]", R"([{"name":"n","spec":)" + fork + "}]"},
      {R"([["n",)" + fork + R"(,null,null]])", R"([{"name":"n","spec":)" + fork + "}]"},
      {R"([["n",)" + fork + R"(,[true,"s"]]])",
       R"([{"name":"n","spec":)" + fork +
           R"(,"metadata":{"exclude_from_output":true,"source":"s"}}])"},
      {R"([["n",)" + fork + R"(,[]]])", R"([{"name":"n","spec":)" + fork + R"(,"metadata":{}}])"},
      {R"([{"name":"n","spec":)" + fork + R"(,"metadata":null,"_priv":null,"extra":[1,{}]}])",
       R"([{"name":"n","spec":)" + fork + "}]"},
      {R"([{"name":"n","spec":)" + fork +
           R"(,"metadata":{"exclude_from_output":null,"source":null,"x":1}}])",
       R"([{"name":"n","spec":)" + fork + R"(,"metadata":{}}])"},
      // Dispatch: the last "type" wins, unknown keys are dropped.
      {one_node(R"({"type":"Union","type":"Fork","value_nodes":["a"],"comment":1})"),
       one_node(R"({"type":"Fork","value_nodes":["a"]})")},
      // Optional fields absent or null are written as null / [].
      {one_node(
           R"({"value":"v","param_name":"p","data_view_name":"d","data_type":"Int","type":"GraphQlArrayParam"})"),
       one_node(
           R"({"type":"GraphQlArrayParam","param_name":"p","value":"v","data_view_name":"d","data_type":"Int","column_name":null})")},
      {one_node(R"({"type":"DerivedNode","rule_set":{"rules":[],"default":{"Value":{"Int":1}}}})"),
       one_node(
           R"({"type":"DerivedNode","rule_set":{"rules":[],"default":{"Value":{"Int":1}}},"depend_on":[],"column_name":null})")},
      {one_node(
           R"({"type":"Join","left":"a","right":"b","join_mode":"Cross","join_on":[],"suffix":null})"),
       one_node(
           R"({"type":"Join","left":"a","right":"b","join_mode":"Cross","join_on":[],"suffix":null,"left_branch_name":null,"right_branch_name":null})")},
      {one_node(R"({"type":"Union","inputs":["a"]})"),
       one_node(R"({"type":"Union","inputs":["a"],"columns":null})")},
      {one_node(
           R"({"type":"HttpValueNode","params":{"b":1,"a":{"y":1,"x":2}},"data_view_name":"d","data_type":"Date","column_name":""})"),
       one_node(
           R"({"type":"HttpValueNode","params":{"a":{"y":1,"x":2},"b":1},"data_view_name":"d","data_type":"Date","column_name":""})")},
      {one_node(R"({"type":"GroupBy","attributes":[],"value_nodes":[],"filter":"True"})"),
       one_node(R"({"type":"GroupBy","attributes":[],"value_nodes":[],"filter":"True"})")},
      // Table operations.
      {one_node(
           R"({"type":"Table","value_nodes":[],"table_operations":[{"Limit":{}},{"Limit":{"offset":-3,"limit":0,"x":"y"}},{"WithRowNumber":["n",null]},{"WithRowNumber":["n",1]},{"Sort":[[{"Value":{"Node":"a"}},true,false],{"nulls_last":true,"by":{"Value":{"Node":"b"}},"descending":false,"x":0}]}]})"),
       one_node(
           R"({"type":"Table","value_nodes":[],"table_operations":[{"Limit":{"offset":null,"limit":null}},{"Limit":{"offset":-3,"limit":0}},{"WithRowNumber":["n",null]},{"WithRowNumber":["n",1]},{"Sort":[{"by":{"Value":{"Node":"a"}},"descending":true,"nulls_last":false},{"by":{"Value":{"Node":"b"}},"descending":false,"nulls_last":true}]}]})")},
      // Unpivot: mapping as an array, ByDataType with no sources.
      {one_node(
           R"({"type":"Unpivot","retained_columns":[],"column_mappings":[[{"ByName":"a"},"t"],{"target_column":"u","source":{"ByDataType":{"potential_sources":[],"data_type":"Float"}}}]})"),
       one_node(
           R"({"type":"Unpivot","retained_columns":[],"column_mappings":[{"source":{"ByName":"a"},"target_column":"t"},{"source":{"ByDataType":{"data_type":"Float","potential_sources":[]}},"target_column":"u"}],"write_unpivoted_column_name":null,"write_unpivoted_column_type":null,"attribute_index_name":null,"index_name":null})")},
  };
  for (const Case& c : cases) {
    // Comparing text and not nodes also fixes the order of the keys and which unset fields appear
    // as null.
    EXPECT_EQ(compact(read_ok(c.text)), c.written) << c.text;
  }
}

// An input that must be rejected, with the complete message expected for it, position included.
struct ErrorCase {
  std::string text;
  std::string message;
};

std::string at(std::string message, int line, std::size_t column) {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// An error about the spec object as a whole, reported after its last byte.
ErrorCase spec_error(const std::string& spec, const std::string& message) {
  // For {"type":"Fork"}, which is 15 bytes long, this gives column 20 + 15 = 35. The sum holds for
  // a spec without line breaks.
  return {one_node(spec), at(message, 1, kSpecStart + spec.size())};
}

// The assertion leaves this function alone, so a text that is wrongly accepted skips the remaining
// cases but not the calling test. A wrong message is recorded and the loop goes on.
void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    Result<std::vector<Node>> nodes = read_node_list(c.text);
    ASSERT_FALSE(nodes.ok()) << c.text;
    EXPECT_EQ(nodes.message(), c.message) << c.text;
  }
}

// Positions follow from the 20 bytes before the spec and the 32 of the Fork text. The node's
// closing brace is byte 53, so in "},]" the comma is 54 and the bracket that makes it a trailing
// comma is 55. Input that breaks off is reported at its last byte, with the innermost thing being
// read: a list, a string or a value.
TEST(NodeListJson, SyntaxErrorsAndTheirPositions) {
  const std::string fork = R"({"type":"Fork","value_nodes":[]})";
  // The brackets balance, so depth is the one thing wrong with this text. The reader stops at the
  // 126th of the 200 arrays.
  std::string deep = one_node(R"({"type":"Fork","value_nodes":)" + std::string(200, '[') +
                              std::string(200, ']') + "}");
  expect_errors({
      {"", at("EOF while parsing a value", 1, 0)},
      {"  \n ", at("EOF while parsing a value", 2, 1)},
      {"[", at("EOF while parsing a list", 1, 1)},
      {R"([{"name" "n"}])", at("expected `:`", 1, 10)},
      {"[" + fork.substr(0, 10), at("EOF while parsing a string", 1, 11)},
      {R"([{"name":"n","spec":)" + fork + "} {}]", at("expected `,` or `]`", 1, 55)},
      {R"([{"name":"n" "spec":1}])", at("expected `,` or `}`", 1, 14)},
      {R"([{1:2}])", at("key must be a string", 1, 3)},
      {R"([{"name":"n","spec":)" + fork + "},]", at("trailing comma", 1, 55)},
      {"[] x", at("trailing characters", 1, 4)},
      {"[]\n[]", at("trailing characters", 2, 1)},
      {deep, at("recursion limit exceeded", 1, 175)},
  });
}

// The levels around a spec (the list, the node) count towards the nesting
// limit as much as the spec's own.
TEST(NodeListJson, NestingLimitCountsTheLevelsAroundTheSpec) {
  // The arrays start after 20 + 29 = 49 bytes, so the 126th opening bracket is byte 175, the
  // column expected below.
  const auto fork_nested = [](std::size_t levels) {
    return one_node(R"({"type":"Fork","value_nodes":)" + std::string(levels, '[') +
                    std::string(levels, ']') + "}");
  };
  // 3 levels around and in the spec's object, then 126 arrays: 129.
  expect_errors({{fork_nested(126), at("recursion limit exceeded", 1, 175)}});
  // 128 levels read; what is wrong then is the spec's content.
  Result<std::vector<Node>> at_limit = read_node_list(fork_nested(125));
  ASSERT_FALSE(at_limit.ok());
  // Only the start is compared, because the point is that the error now comes from the Fork
  // content and not from the depth.
  EXPECT_TRUE(at_limit.message().starts_with("Error deserializing Fork: ")) << at_limit.message();
}

// Reading goes front to back and stops at the first error, so a later defect in the same text goes
// unmentioned. A spec is the exception in detail: its unknown type Nope is not reported, as the
// text ends before the spec is complete.
TEST(NodeListJson, ErrorsComeInTextOrder) {
  expect_errors({
      // The bad name is met before the text breaks off.
      {R"([{"name": 5, "spec": {)", at("invalid type: integer `5`, expected a string", 1, 11)},
      {R"([{"name":"a","spec":{"type":"Fork","value_nodes":[]}},7,{)",
       at("invalid type: integer `7`, expected struct Node", 1, 55)},
      // A spec is read whole before it is judged.
      {R"([{"name":"a","spec":{"type":"Nope",)", at("EOF while parsing a value", 1, 35)},
  });
}

// A value of the wrong type is reported at its last byte if it is a scalar, "x" at column 3, but
// at its opening bracket if it is a map or list. The spec differs, being read whole first: [] is
// reported at column 22, its closing bracket. A repeated key is reported right after the second
// key, before its value. Array forms need at least a name and a spec, although the message speaks
// of 4 elements, and a fifth element counts as trailing characters.
TEST(NodeListJson, EnvelopeShapeErrors) {
  const std::string fork = R"({"type":"Fork","value_nodes":[]})";
  // The node object is left open so that cases can append further entries. Their columns start at
  // 53; in ,"_priv":0 the zero is byte 62.
  const std::string named = R"([{"name":"n","spec":)" + fork;  // 52 bytes
  expect_errors({
      {"{}", at("invalid type: map, expected a sequence", 1, 1)},
      {"\"x\"", at("invalid type: string \"x\", expected a sequence", 1, 3)},
      {"[5]", at("invalid type: integer `5`, expected struct Node", 1, 2)},
      {"[[]]", at("invalid length 0, expected struct Node with 4 elements", 1, 3)},
      {R"([["n"]])", at("invalid length 1, expected struct Node with 4 elements", 1, 6)},
      {R"([["n",)" + fork + ",null,null,1]]", at("trailing characters", 1, 50)},
      {R"([{"spec":)" + fork + "}]", at("missing field `name`", 1, 42)},
      {R"([{"name":"n"}])", at("missing field `spec`", 1, 13)},
      {R"([{}])", at("missing field `name`", 1, 3)},
      {R"([{"name":"n","name":"m"}])", at("duplicate field `name`", 1, 19)},
      {R"([{"name":null}])", at("invalid type: null, expected a string", 1, 13)},
      {R"([{"name":"n","spec":[]}])", at("invalid type: sequence, expected a map", 1, 22)},
      {named + R"(,"_priv":0}])", at("invalid type: integer `0`, expected unit", 1, 62)},
      {named + R"(,"_priv":{}}])", at("invalid type: map, expected unit", 1, 62)},
      {named + R"(,"metadata":1}])",
       at("invalid type: integer `1`, expected struct NodeMetadata", 1, 65)},
      {named + R"(,"metadata":{"exclude_from_output":"yes"}}])",
       at("invalid type: string \"yes\", expected a boolean", 1, 92)},
      {named + R"(,"metadata":{"source":1}}])",
       at("invalid type: integer `1`, expected a string", 1, 75)},
      {named + R"(,"metadata":{"source":"a","source":"b"}}])",
       at("duplicate field `source`", 1, 86)},
      {named + R"(,"metadata":[true,"s",1]}])", at("trailing characters", 1, 75)},
      {named + R"(,"metadata":[1]}])", at("invalid type: integer `1`, expected a boolean", 1, 66)},
  });
}

TEST(NodeListJson, SpecDispatchErrors) {
  // The message lists the registered names, and other tests in the same program may have added
  // some. The expected list is therefore built from the registry at run time, in the order names()
  // returns them.
  std::string registered = "[";
  Result<std::vector<std::string>> names = generic_node_registry().names();
  ASSERT_TRUE(names.ok());
  // The separator goes before each name but the first, so an empty registry gives [].
  for (std::size_t i = 0; i < names->size(); ++i) registered += (i ? ", " : "") + (*names)[i];
  registered += "]";
  // A type that is absent and one that is not a string get the same message. Names are
  // case-sensitive, so join is treated as an unknown kind although Join is built in.
  expect_errors({
      spec_error("{}", R"(missing or non-string field "type")"),
      spec_error(R"({"type":1})", R"(missing or non-string field "type")"),
      spec_error(R"({"type":null})", R"(missing or non-string field "type")"),
      spec_error(R"({"type":{}})", R"(missing or non-string field "type")"),
      spec_error(
          R"({"type":"join"})",
          "Node type variant 'join' has not been registered. Registered types are " + registered),
      spec_error(R"({"type":"Fork"})", "Error deserializing Fork: missing field `value_nodes`"),
  });
}

// The kind's name is put in front of a field error once, however deep the error lies, and the
// position is that of the end of the spec. Absent and null are not interchangeable here: depend_on
// and the column_name of an HttpValueNode may be left out but not be null.
TEST(NodeListJson, KindFieldErrorsAreWrappedOnce) {
  // A complete expression, used three times to make a join key with one element too many, since a
  // key is a pair.
  const std::string one = R"({"Value":{"Int":1}})";
  // Fields that SqlValueNode and HttpValueNode have in common, complete so that the one defect of
  // each case is the one reported.
  const std::string sql = R"("data_view_name":"d","data_type":"Int")";
  expect_errors({
      spec_error(R"({"type":"SqlValueNode","data_type":"Int"})",
                 "Error deserializing SqlValueNode: missing field `sql_projection`"),
      spec_error(R"({"type":"SqlValueNode","sql_projection":"p",)" + sql + R"(,"column_name":1})",
                 "Error deserializing SqlValueNode: invalid type: integer `1`, expected a string"),
      spec_error(R"({"type":"GraphQlArrayParam","param_name":"p","data_view_name":"d"})",
                 "Error deserializing GraphQlArrayParam: missing field `value`"),
      spec_error(R"({"type":"HttpValueNode","params":{},)" + sql + R"(,"column_name":null})",
                 "Error deserializing HttpValueNode: invalid type: null, expected a string"),
      spec_error(R"({"type":"HttpValueNode","params":[],)" + sql + "}",
                 "Error deserializing HttpValueNode: invalid type: sequence, expected a map"),
      spec_error(R"({"type":"HttpValueNode","params":{}})",
                 "Error deserializing HttpValueNode: missing field `data_view_name`"),
      spec_error(
          R"({"type":"DerivedNode","rule_set":{"rules":[],"default":"True"},"depend_on":null})",
          "Error deserializing DerivedNode: invalid type: null, expected a sequence"),
      spec_error(R"({"type":"DerivedNode","depend_on":[]})",
                 "Error deserializing DerivedNode: missing field `rule_set`"),
      spec_error(R"({"type":"Join","left":"a","right":"b","join_mode":"inner","join_on":[]})",
                 "Error deserializing Join: unknown variant `inner`, expected one of `Left`, "
                 "`Right`, `Inner`, `Cross`, `Full`, `Semi`, `Anti`"),
      spec_error(R"({"type":"Join","left":"a","right":"b","join_mode":"Inner","join_on":[[)" + one +
                     "," + one + "," + one + R"(]]})",
                 "Error deserializing Join: invalid length 3, expected fewer elements in array"),
      spec_error(R"({"type":"Join","left":"a","join_mode":"Inner"})",
                 "Error deserializing Join: missing field `right`"),
      spec_error(R"({"type":"Fork","value_nodes":"a"})",
                 "Error deserializing Fork: invalid type: string \"a\", expected a sequence"),
      spec_error(R"({"type":"GroupBy","attributes":[],"value_nodes":[]})",
                 "Error deserializing GroupBy: missing field `filter`"),
      spec_error(R"({"type":"Union","inputs":[1]})",
                 "Error deserializing Union: invalid type: integer `1`, expected a string"),
      spec_error(R"({"type":"Unpivot","retained_columns":[],"column_mappings":[],"index_name":5})",
                 "Error deserializing Unpivot: invalid type: integer `5`, expected a string"),
  });
}

// An operation is a map with one key naming its variant. A bare string names a variant without
// content, which all six known ones need, so "Sort" is rejected for its form and "Top" for its
// name. A row number needs both elements: ["n",null] is read elsewhere, ["n"] is an error here.
TEST(NodeListJson, TableErrors) {
  // Keeps the table valid apart from its operations, so errors can come from the given list alone.
  auto ops = [](const std::string& list) {
    return R"({"type":"Table","value_nodes":[],"table_operations":)" + list + "}";
  };
  auto error = [&](const std::string& list, const std::string& message) {
    return spec_error(ops(list), "Error deserializing Table: " + message);
  };
  // A valid sort expression, so that the sort cases fail on the remaining fields or on the number
  // of elements.
  const std::string by = R"({"Value":{"Node":"a"}})";
  // Limits are tested one past the edge: 4294967296 is one more than a u32 holds, and
  // 9223372036854775808 one more than an i64. Numbers with a fraction part are refused even when
  // it is zero, as in 10.0.
  expect_errors({
      spec_error(R"({"type":"Table"})", "Error deserializing Table: missing field `value_nodes`"),
      spec_error(R"({"type":"Table","value_nodes":[]})",
                 "Error deserializing Table: missing field `table_operations`"),
      // Entries are judged in ascending key order.
      spec_error(R"({"type":"Table","value_nodes":1,"table_operations":2})",
                 "Error deserializing Table: invalid type: integer `2`, expected a sequence"),
      error(R"([{"Sort":[],"Filter":"True"}])",
            "invalid value: map, expected map with a single key"),
      error("[{}]", "invalid value: map, expected map with a single key"),
      error("[5]", "invalid type: integer `5`, expected string or map"),
      error(R"(["Top"])",
            "unknown variant `Top`, expected one of `Sort`, `Filter`, `Limit`, `Select`, "
            "`WithColumns`, `WithRowNumber`"),
      error(R"(["Sort"])", "invalid type: unit variant, expected newtype variant"),
      error(R"(["Limit"])", "invalid type: unit variant, expected struct variant"),
      error(R"([{"Limit":null}])", "invalid type: null, expected struct variant"),
      error(R"(["WithRowNumber"])", "invalid type: unit variant, expected tuple variant"),
      error(R"([{"Limit":{"limit":4294967296}}])",
            "invalid value: integer `4294967296`, expected u32"),
      error(R"([{"Limit":{"limit":-1}}])", "invalid value: integer `-1`, expected u32"),
      error(R"([{"Limit":{"limit":10.0}}])", "invalid type: floating point `10.0`, expected u32"),
      error(R"([{"Limit":{"offset":5.0}}])", "invalid type: floating point `5.0`, expected i64"),
      error(R"([{"Limit":{"offset":9223372036854775808}}])",
            "invalid value: integer `9223372036854775808`, expected i64"),
      error(R"([{"Select":[["a"]]}])", "invalid length 1, expected a tuple of size 2"),
      error(R"([{"Select":["a"]}])", "invalid type: string \"a\", expected a tuple of size 2"),
      error(R"([{"Select":[[1,)" + by + "]]}]", "invalid type: integer `1`, expected a string"),
      error(R"([{"WithRowNumber":["n"]}])",
            "invalid length 1, expected tuple variant TableOperation::WithRowNumber with 2 "
            "elements"),
      error(R"([{"WithRowNumber":[]}])",
            "invalid type: null, expected tuple variant TableOperation::WithRowNumber"),
      error(R"([{"WithRowNumber":["n",1,2]}])",
            "invalid length 3, expected fewer elements in array"),
      error(R"([{"WithRowNumber":"n"}])", "invalid type: string \"n\", expected tuple variant"),
      error(R"([{"Sort":[{"by":)" + by + R"(,"descending":true}]}])", "missing field `nulls_last`"),
      error(R"([{"Sort":[{"by":)" + by + R"(,"descending":1,"nulls_last":true}]}])",
            "invalid type: integer `1`, expected a boolean"),
      error(R"([{"Sort":[[)" + by + ",true]]}]",
            "invalid length 2, expected struct SortBy with 3 elements"),
      error(R"([{"Sort":[[)" + by + ",true,true,1]]}]",
            "invalid length 4, expected fewer elements in array"),
      error(R"([{"Sort":["x"]}])", "invalid type: string \"x\", expected struct SortBy"),
  });
}

// A mapping needs both a source and a target, and its source is a map with exactly one key, ByName
// or ByDataType. The array form takes two elements, no fewer and no more. An empty ByDataType
// reports data_type; potential_sources is named once data_type is present, even though an empty
// list of sources is accepted.
TEST(NodeListJson, UnpivotMappingErrors) {
  // Only the mappings vary. The optional names of the unpivot are left out, which is allowed, so
  // they cannot cause the error.
  auto error = [&](const std::string& mappings, const std::string& message) {
    return spec_error(
        R"({"type":"Unpivot","retained_columns":[],"column_mappings":)" + mappings + "}",
        "Error deserializing Unpivot: " + message);
  };
  expect_errors({
      error(R"([{"source":"ByName","target_column":"t"}])",
            "invalid type: unit variant, expected newtype variant"),
      error(R"([{"source":{"ByDataType":{"data_type":"Float"}},"target_column":"t"}])",
            "missing field `potential_sources`"),
      error(R"([{"source":{"ByDataType":{}},"target_column":"t"}])", "missing field `data_type`"),
      error(
          R"([{"source":{"ByDataType":{"data_type":"float","potential_sources":[]}},"target_column":"t"}])",
          "unknown variant `float`, expected one of `Int`, `Float`, `String`, `Bool`, `Date`, "
          "`DateTime`"),
      error(R"([{"source":{"ByName":"a","ByDataType":{}},"target_column":"t"}])",
            "invalid value: map, expected map with a single key"),
      error(R"([{"source":{},"target_column":"t"}])",
            "invalid value: map, expected map with a single key"),
      error(R"([{"source":{"byname":"a"},"target_column":"t"}])",
            "unknown variant `byname`, expected `ByName` or `ByDataType`"),
      error(R"([{"target_column":"t"}])", "missing field `source`"),
      error(R"([{"source":{"ByName":"a"}}])", "missing field `target_column`"),
      error("[5]", "invalid type: integer `5`, expected struct ColumnMapping"),
      error(R"([[{"ByName":"a"}]])",
            "invalid length 1, expected struct ColumnMapping with 2 elements"),
      error(R"([[{"ByName":"a"},"t",1]])", "invalid length 3, expected fewer elements in array"),
  });
}

}  // namespace
}  // namespace vorla_client
