// Reading and writing a generated node list of about 10 MB: thousands of
// table nodes whose operations hold nested expressions, next to the plain
// document reader on the same text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vorla_client/graph/node_list_reader.hpp"
#include "vorla_client/graph/node_list_writer.hpp"
#include "vorla_client/json/text_reader.hpp"

namespace vorla_client {
namespace {

// Generates a node list as JSON text, then times reading it into nodes, parsing it as a plain
// document, and writing the nodes back in compact and pretty form. Small string builders nest into
// one another: columns into expressions, expressions into table nodes, nodes into the array. The
// text and the nodes read from it are made once and shared, so the write cases depend on a
// successful read of that text.
std::string column(int i) {
  return R"({"Value":{"Node":"c)" + std::to_string(i) + R"("}})";
}

// (c_i * 2 + c_{i+1}) nested `depth` times.
std::string nested_expression(int i, int depth) {
  std::string e = column(i);
  for (int d = 0; d < depth; ++d) {
    // Each pass wraps the previous expression as the left operand, so depth grows on the left.
    // Even d multiplies and odd d adds; the right side is the constant 2.5 when d is divisible by
    // 3, otherwise column i + d. For i = 1 and depth 2 this gives (c1 * 2.5) + c2.
    e = R"({"BinaryExpression":{"operator":")" + std::string(d % 2 ? "Add" : "Multiply") +
        R"(","left":)" + e + R"(,"right":)" + (d % 3 ? column(i + d) : R"({"Value":{"Dec":2.5}})") +
        "}}";
  }
  return e;
}

std::string table_node(int n) {
  std::string s =
      R"({"name":"table_)" + std::to_string(n) + R"(","spec":{"type":"Table","value_nodes":[)";
  for (int i = 0; i < 8; ++i) {
    if (i) s += ',';
    s += R"(["src_)" + std::to_string(n) + R"(","c)" + std::to_string(i) + R"("])";
  }
  // The pieces from here to the return form one JSON object, so a bracket opened in one literal is
  // often closed in a later one; edit them together.
  s += R"(],"table_operations":[{"Filter":{"And":[{"Greater":[)" + nested_expression(1, 4) +
       R"(,{"Value":{"Int":10}}]},{"Not":{"Equals":[)" + column(2) +
       R"(,{"Value":{"String":"x"}},false]}}]}},{"WithColumns":[)";
  for (int i = 0; i < 4; ++i) {
    if (i) s += ',';
    s += R"(["w)" + std::to_string(i) + R"(",)" + nested_expression(i, 6) + "]";
  }
  s += R"(]},{"Sort":[{"by":)" + column(3) +
       R"(,"descending":true,"nulls_last":false}]},{"Limit":{"offset":null,"limit":100}},)"
       R"({"WithRowNumber":["rn",1]}]},"metadata":{"source":"bench"}})";
  return s;
}

const std::string& node_list_text() {
  static const std::string text = [] {
    std::string s = "[";
    // The size is tested before a node is added, so the text passes 10,000,000 bytes by less than
    // one node plus its punctuation.
    for (int n = 0; s.size() < 10'000'000; ++n) {
      if (n) s += ',';
      s += table_node(n);
    }
    s += ']';
    return s;
  }();
  return text;
}

const std::vector<Node>& node_list() {
  static const std::vector<Node> nodes = [] {
    Result<std::vector<Node>> read = read_node_list(node_list_text());
    // A failed read is reported here and yields an empty list, so the write cases would then run
    // on no nodes.
    if (!read) std::fprintf(stderr, "generated list does not read: %s\n", read.message().c_str());
    return read ? std::move(read).value() : std::vector<Node>();
  }();
  return nodes;
}

void BM_ReadNodeList(benchmark::State& state) {
  const std::string& text = node_list_text();
  for (auto _ : state) {
    Result<std::vector<Node>> nodes = read_node_list(text);
    benchmark::DoNotOptimize(nodes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseDocument(benchmark::State& state) {
  const std::string& text = node_list_text();
  for (auto _ : state) {
    Result<json::Value> value = json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_WriteCompact(benchmark::State& state) {
  const std::vector<Node>& nodes = node_list();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A new string per pass, so its growth and release are part of the time.
    std::string out;
    Result<void> written = append_node_list_compact(out, nodes);
    benchmark::DoNotOptimize(written);
    bytes += out.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_WritePretty(benchmark::State& state) {
  const std::vector<Node>& nodes = node_list();
  std::size_t bytes = 0;
  for (auto _ : state) {
    Result<std::string> out = node_list_pretty(nodes);
    // Sizes are summed from the actual results; a failed write adds nothing to the byte count.
    bytes += out ? out->size() : 0;
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

BENCHMARK(BM_ReadNodeList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePretty)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorla_client
