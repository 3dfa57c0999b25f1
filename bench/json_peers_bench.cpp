// Reading and writing the same two documents with our JSON core and with
// the peers present in the benchmark build (simdjson, RapidJSON, yyjson):
// the generated document of json_bench and about 10 MB of social-feed
// records (make_social_feed.py). Each case reports bytes of JSON text per
// second; the write cases write from the library's own parsed document.
// "ours" is the flat document, "ours_tree" the owned value tree.
//
//   json_peers_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "generated_document.hpp"
#include "vorla_client/json/document.hpp"
#include "vorla_client/json/text_reader.hpp"
#include "vorla_client/json/writer.hpp"

#ifdef VORLA_BENCH_SIMDJSON
#include <simdjson.h>
#endif
#ifdef VORLA_BENCH_RAPIDJSON
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif
#ifdef VORLA_BENCH_YYJSON
#include <yyjson.h>
#endif

namespace {

using namespace vorla_client;

struct Input {
  const char* name;
  std::string text;
};

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(1);
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::vector<Input>& inputs() {
  static const std::vector<Input> all = [] {
    std::vector<Input> v;
    v.push_back({"generated", json::to_compact_text(bench::make_document(10'000'000))});
    v.push_back({"social_feed", read_file(VORLA_BENCH_FEED_PATH)});
    return v;
  }();
  return all;
}

void set_bytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// ---------------------------------------------------------------------------
// Ours

// Into a flat document that is reused from one read to the next, as a
// caller reading many answers would.
void read_ours(benchmark::State& state, const std::string& text) {
  json::Document doc;
  for (auto _ : state) {
    if (!doc.parse(text)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc.root());
  }
  set_bytes(state, text.size());
}

// Into the owned tree.
void read_ours_tree(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto value = json::parse(text);
    if (!value) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value);
  }
  set_bytes(state, text.size());
}

template <bool kIndented>
void write_ours(benchmark::State& state, const std::string& text) {
  json::Document doc;
  if (!doc.parse(text)) state.SkipWithError("parse failed");
  std::string out;
  for (auto _ : state) {
    out.clear();
    if constexpr (kIndented) {
      json::append_indented(out, doc.root());
    } else {
      json::append_compact(out, doc.root());
    }
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, out.size());
}

// From the owned tree.
template <class Writer>
void write_ours_tree(benchmark::State& state, const std::string& text) {
  auto doc = json::parse(text);
  std::string out;
  for (auto _ : state) {
    out.clear();
    Writer w(out);
    json::write_json(w, *doc);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, out.size());
}

// ---------------------------------------------------------------------------
// simdjson (DOM)

#ifdef VORLA_BENCH_SIMDJSON
void read_simdjson(benchmark::State& state, const std::string& text) {
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(text);
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(padded).get(root)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
  }
  set_bytes(state, text.size());
}

void write_compact_simdjson(benchmark::State& state, const std::string& text) {
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(text);
  simdjson::dom::element root = parser.parse(padded).value();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string out = simdjson::to_string(root);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, size);
}
#endif

// ---------------------------------------------------------------------------
// RapidJSON

#ifdef VORLA_BENCH_RAPIDJSON
void read_rapidjson(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
    if (doc.HasParseError()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc);
  }
  set_bytes(state, text.size());
}

template <bool kPretty>
void write_rapidjson(benchmark::State& state, const std::string& text) {
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
  std::size_t size = 0;
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    if constexpr (kPretty) {
      rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
      writer.SetIndent(' ', 2);
      doc.Accept(writer);
    } else {
      rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
      doc.Accept(writer);
    }
    size = buffer.GetSize();
    benchmark::DoNotOptimize(buffer.GetString());
  }
  set_bytes(state, size);
}
#endif

// ---------------------------------------------------------------------------
// yyjson

#ifdef VORLA_BENCH_YYJSON
void read_yyjson(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    yyjson_doc* doc = yyjson_read(text.data(), text.size(), 0);
    if (doc == nullptr) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc);
    yyjson_doc_free(doc);
  }
  set_bytes(state, text.size());
}

template <bool kPretty>
void write_yyjson(benchmark::State& state, const std::string& text) {
  yyjson_doc* doc = yyjson_read(text.data(), text.size(), 0);
  const yyjson_write_flag flags = kPretty ? YYJSON_WRITE_PRETTY_TWO_SPACES : 0;
  std::size_t size = 0;
  for (auto _ : state) {
    char* out = yyjson_write(doc, flags, &size);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  yyjson_doc_free(doc);
  set_bytes(state, size);
}
#endif

using Case = void (*)(benchmark::State&, const std::string&);

int register_all() {
  const std::vector<std::pair<std::string, Case>> cases = {
      {"read/ours", &read_ours},
      {"read/ours_tree", &read_ours_tree},
      {"write_compact/ours", &write_ours<false>},
      {"write_compact/ours_tree", &write_ours_tree<json::CompactWriter>},
      {"write_indented/ours", &write_ours<true>},
      {"write_indented/ours_tree", &write_ours_tree<json::IndentedWriter>},
#ifdef VORLA_BENCH_SIMDJSON
      {"read/simdjson_dom", &read_simdjson},
      {"write_compact/simdjson_dom", &write_compact_simdjson},
#endif
#ifdef VORLA_BENCH_RAPIDJSON
      {"read/rapidjson", &read_rapidjson},
      {"write_compact/rapidjson", &write_rapidjson<false>},
      {"write_indented/rapidjson", &write_rapidjson<true>},
#endif
#ifdef VORLA_BENCH_YYJSON
      {"read/yyjson", &read_yyjson},
      {"write_compact/yyjson", &write_yyjson<false>},
      {"write_indented/yyjson", &write_yyjson<true>},
#endif
  };
  for (const Input& input : inputs()) {
    for (const auto& [name, run] : cases) {
      const std::string* text = &input.text;
      benchmark::RegisterBenchmark((name + "/" + input.name).c_str(),
                                   [run, text](benchmark::State& s) { run(s, *text); })
          ->Unit(benchmark::kMillisecond);
    }
  }
  return 0;
}

const int registered = register_all();

}  // namespace
