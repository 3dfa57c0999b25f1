// Throughput of the JSON text reader and writers on a generated ~10 MB
// document of mixed arrays, objects, strings and numbers. Reports bytes
// per second of JSON text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "vorla_client/json/text_reader.hpp"
#include "vorla_client/json/writer.hpp"

namespace {

using namespace vorla_client;

json::Value make_document(std::size_t target_bytes) {
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  json::Array rows;
  std::size_t approx = 0;
  for (std::uint64_t i = 0; approx < target_bytes; ++i) {
    json::Object row;
    row.insert_or_assign("id", i);
    row.insert_or_assign("name", "item-" + std::to_string(next() % 100000));
    row.insert_or_assign("price", static_cast<double>(next() % 1000000) / 100.0);
    row.insert_or_assign("delta", -static_cast<std::int64_t>(next() % 5000) - 1);
    row.insert_or_assign("ratio", static_cast<double>(next()) / 1.8446744073709552e19);
    row.insert_or_assign("active", next() % 2 == 0);
    row.insert_or_assign("missing", nullptr);
    json::Array tags;
    for (std::uint64_t t = 0; t < next() % 5; ++t) tags.emplace_back("tag" + std::to_string(t));
    row.insert_or_assign("tags", std::move(tags));
    json::Object nested;
    nested.insert_or_assign("note", i % 7 == 0
                                        ? "quote \" backslash \\ line\nend \xC3\xA9\xE2\x82\xAC"
                                        : "a plain description of the row");
    json::Array values;
    for (int k = 0; k < 6; ++k) values.emplace_back(next() % 1000);
    nested.insert_or_assign("values", std::move(values));
    row.insert_or_assign("nested", std::move(nested));
    rows.emplace_back(std::move(row));
    approx += 260;
  }
  return json::Value(std::move(rows));
}

const json::Value& document() {
  static const json::Value doc = make_document(10'000'000);
  return doc;
}

const std::string& compact_text() {
  static const std::string text = json::to_compact_text(document());
  return text;
}

void BM_ParseToValue(benchmark::State& state) {
  const std::string& text = compact_text();
  for (auto _ : state) {
    auto v = json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseIndentedToValue(benchmark::State& state) {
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
    out.clear();
    json::CompactWriter w(out);
    json::write_json(w, doc);
    benchmark::DoNotOptimize(out.data());
  }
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
