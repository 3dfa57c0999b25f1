// Throughput of the JSON text reader and writers on a generated ~10 MB
// document of mixed arrays, objects, strings and numbers. Reports bytes
// per second of JSON text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "generated_document.hpp"
#include "vorla_client/json/text_reader.hpp"
#include "vorla_client/json/writer.hpp"

namespace {

using namespace vorla_client;

// Times parsing, token pulling and writing over one generated document. The document and its
// compact text are function-local statics, built on first use and then shared, and the benchmarks
// fetch them before their loops so that generation stays out of the timing. Each rate multiplies
// the iterations by the length of the JSON text read or written.
const json::Value& document() {
  static const json::Value doc = bench::make_document(10'000'000);
  return doc;
}

const std::string& compact_text() {
  static const std::string text = json::to_compact_text(document());
  return text;
}

void BM_ParseToValue(benchmark::State& state) {
  const std::string& text = compact_text();
  for (auto _ : state) {
    // The value is destroyed at the end of each pass, so the time includes freeing the tree as
    // well as building it.
    auto v = json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseIndentedToValue(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count. The rate below counts the indented length, whitespace included, so compare time per
  // iteration, not bytes per second, with the compact case.
  static const std::string text = json::to_indented_text(document());
  for (auto _ : state) {
    auto v = json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_PullTokens(benchmark::State& state) {
  const std::string& text = compact_text();
  for (auto _ : state) {
    // A new reader per pass starts again at the beginning of the text. No value tree is built
    // here, which separates the cost of scanning from that of BM_ParseToValue.
    json::TextReader reader(text);
    std::size_t tokens = 0;
    while (reader.next() != json::Token::End) ++tokens;
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_WriteCompact(benchmark::State& state) {
  const json::Value& doc = document();
  std::string out;
  for (auto _ : state) {
    // Clearing normally keeps the string's capacity, so passes after the first mostly measure
    // writing rather than buffer growth.
    out.clear();
    json::CompactWriter w(out);
    json::write_json(w, doc);
    benchmark::DoNotOptimize(out.data());
  }
  // `out` still holds the last pass's text, and each pass writes the same document, so its size
  // stands for them all.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

// The same document as the text reader lays it out in memory (allocation
// order follows the text), which is kinder to the cache than the
// generator's.
void BM_WriteCompactParsed(benchmark::State& state) {
  static const json::Value doc = *json::parse(compact_text());
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::CompactWriter w(out);
    json::write_json(w, doc);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

void BM_WriteIndented(benchmark::State& state) {
  const json::Value& doc = document();
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::IndentedWriter w(out);
    json::write_json(w, doc);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

BENCHMARK(BM_ParseToValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseIndentedToValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PullTokens)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCompactParsed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteIndented)->Unit(benchmark::kMillisecond);

}  // namespace
