// Reading and writing the same two documents with our JSON core and with
// the peers present in the benchmark build (simdjson, RapidJSON, yyjson):
// the generated document of json_bench and about 10 MB of social-feed
// records (make_social_feed.py). Each case reports bytes of JSON text per
// second; the write cases write from the library's own parsed document.
// "ours" is the flat document, "ours_tree" the owned value tree.
//
// Every contestant runs in two modes, named in the case:
//   warm   the state a caller reading or writing many documents would keep
//          is made once, before the timed loop, and reused by every
//          iteration: our document and output string, simdjson's parser and
//          string builder, RapidJSON's value pool (on a buffer sized by a
//          first read), its writer and string buffer, yyjson's dynamic
//          allocator (freed chunks are reused). Where the API keeps nothing
//          (our owned tree, RapidJSON's parse stack), it allocates anyway.
//   fresh  every iteration makes its state and frees it before the next.
// Untimed in both modes: the input text (simdjson's padded copy of it) and,
// for writing, the parsed document written from.
//
//   json_peers_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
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

enum class Mode { kWarm, kFresh };

constexpr const char* mode_name(Mode m) { return m == Mode::kWarm ? "warm" : "fresh"; }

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

// Into the flat document.
template <Mode kMode>
void read_ours(benchmark::State& state, const std::string& text) {
  json::Document warm;
  for (auto _ : state) {
    json::Document fresh;
    json::Document& doc = kMode == Mode::kWarm ? warm : fresh;
    if (!doc.parse(text)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc.root());
  }
  set_bytes(state, text.size());
}

// Into the owned tree, which keeps nothing from one read to the next.
void read_ours_tree(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto value = json::parse(text);
    if (!value) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value);
  }
  set_bytes(state, text.size());
}

template <Mode kMode, bool kIndented>
void write_ours(benchmark::State& state, const std::string& text) {
  json::Document doc;
  if (!doc.parse(text)) state.SkipWithError("parse failed");
  std::string warm;
  std::size_t size = 0;
  for (auto _ : state) {
    std::string fresh;
    std::string& out = kMode == Mode::kWarm ? warm : fresh;
    out.clear();
    if constexpr (kIndented) {
      json::append_indented(out, doc.root());
    } else {
      json::append_compact(out, doc.root());
    }
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, size);
}

// From the owned tree.
template <Mode kMode, class Writer>
void write_ours_tree(benchmark::State& state, const std::string& text) {
  auto doc = json::parse(text);
  std::string warm;
  std::size_t size = 0;
  for (auto _ : state) {
    std::string fresh;
    std::string& out = kMode == Mode::kWarm ? warm : fresh;
    out.clear();
    Writer w(out);
    json::write_json(w, *doc);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, size);
}

// ---------------------------------------------------------------------------
// simdjson (DOM)

#ifdef VORLA_BENCH_SIMDJSON
template <Mode kMode>
void read_simdjson(benchmark::State& state, const std::string& text) {
  simdjson::dom::parser warm;
  const simdjson::padded_string padded(text);
  for (auto _ : state) {
    simdjson::dom::parser fresh;
    simdjson::dom::parser& parser = kMode == Mode::kWarm ? warm : fresh;
    simdjson::dom::element root;
    if (parser.parse(padded).get(root)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
  }
  set_bytes(state, text.size());
}

// Through the builder behind simdjson::to_string, whose string view is the
// text: to_string itself would copy it into a new string besides.
template <Mode kMode>
void write_compact_simdjson(benchmark::State& state, const std::string& text) {
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(text);
  simdjson::dom::element root = parser.parse(padded).value();
  simdjson::internal::string_builder<> warm;
  std::size_t size = 0;
  for (auto _ : state) {
    simdjson::internal::string_builder<> fresh;
    simdjson::internal::string_builder<>& out = kMode == Mode::kWarm ? warm : fresh;
    out.clear();
    out.append(root);
    size = out.str().size();
    benchmark::DoNotOptimize(out.str().data());
  }
  set_bytes(state, size);
}
#endif

// ---------------------------------------------------------------------------
// RapidJSON

#ifdef VORLA_BENCH_RAPIDJSON
using RapidPool = rapidjson::MemoryPoolAllocator<>;

template <Mode kMode>
void read_rapidjson(benchmark::State& state, const std::string& text) {
  // Warm: the values go to a pool on a buffer that holds them all, cleared
  // before each read (a document alone would grow its pool on every read).
  std::vector<char> buffer;
  std::optional<RapidPool> pool;
  if constexpr (kMode == Mode::kWarm) {
    rapidjson::Document first;
    first.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
    // With room for one more of the pool's chunks (64 KiB) besides.
    buffer.resize(first.GetAllocator().Capacity() + (std::size_t{64} << 10));
    pool.emplace(buffer.data(), buffer.size());
  }
  for (auto _ : state) {
    if (pool) pool->Clear();
    rapidjson::Document doc(pool ? &*pool : nullptr);
    doc.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
    if (doc.HasParseError()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc);
  }
  set_bytes(state, text.size());
}

template <bool kPretty>
using RapidWriter = std::conditional_t<kPretty, rapidjson::PrettyWriter<rapidjson::StringBuffer>,
                                       rapidjson::Writer<rapidjson::StringBuffer>>;

template <bool kPretty>
void set_indent(RapidWriter<kPretty>& writer) {
  if constexpr (kPretty) writer.SetIndent(' ', 2);
}

template <Mode kMode, bool kPretty>
void write_rapidjson(benchmark::State& state, const std::string& text) {
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
  rapidjson::StringBuffer warm_buffer;
  RapidWriter<kPretty> warm_writer(warm_buffer);
  set_indent<kPretty>(warm_writer);
  std::size_t size = 0;
  for (auto _ : state) {
    if constexpr (kMode == Mode::kWarm) {
      warm_buffer.Clear();
      warm_writer.Reset(warm_buffer);
      doc.Accept(warm_writer);
      size = warm_buffer.GetSize();
      benchmark::DoNotOptimize(warm_buffer.GetString());
    } else {
      rapidjson::StringBuffer buffer;
      RapidWriter<kPretty> writer(buffer);
      set_indent<kPretty>(writer);
      doc.Accept(writer);
      size = buffer.GetSize();
      benchmark::DoNotOptimize(buffer.GetString());
    }
  }
  set_bytes(state, size);
}
#endif

// ---------------------------------------------------------------------------
// yyjson

#ifdef VORLA_BENCH_YYJSON
struct YyDocFree {
  void operator()(yyjson_doc* doc) const { yyjson_doc_free(doc); }
};
using YyDoc = std::unique_ptr<yyjson_doc, YyDocFree>;

struct YyAlcFree {
  void operator()(yyjson_alc* alc) const { yyjson_alc_dyn_free(alc); }
};
using YyAlc = std::unique_ptr<yyjson_alc, YyAlcFree>;

// Frees a written text through the allocator that made it (null: libc's).
struct YyTextFree {
  const yyjson_alc* alc;
  void operator()(char* text) const {
    if (alc != nullptr) {
      alc->free(alc->ctx, text);
    } else {
      std::free(text);
    }
  }
};
using YyText = std::unique_ptr<char, YyTextFree>;

template <Mode kMode>
yyjson_alc* yy_allocator(const YyAlc& warm) {
  return kMode == Mode::kWarm ? warm.get() : nullptr;
}

template <Mode kMode>
void read_yyjson(benchmark::State& state, const std::string& text) {
  const YyAlc warm(yyjson_alc_dyn_new());
  for (auto _ : state) {
    // A copy of the text, const in yyjson's eyes: it is not read in place.
    YyDoc doc(yyjson_read_opts(const_cast<char*>(text.data()), text.size(), 0,
                               yy_allocator<kMode>(warm), nullptr));
    if (!doc) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc.get());
  }
  set_bytes(state, text.size());
}

template <Mode kMode, bool kPretty>
void write_yyjson(benchmark::State& state, const std::string& text) {
  const YyDoc doc(yyjson_read(text.data(), text.size(), 0));
  const yyjson_write_flag flags = kPretty ? YYJSON_WRITE_PRETTY_TWO_SPACES : 0;
  const YyAlc warm(yyjson_alc_dyn_new());
  yyjson_alc* alc = yy_allocator<kMode>(warm);
  std::size_t size = 0;
  for (auto _ : state) {
    const YyText out(yyjson_write_opts(doc.get(), flags, alc, &size, nullptr), YyTextFree{alc});
    benchmark::DoNotOptimize(out.get());
  }
  set_bytes(state, size);
}
#endif

using Case = void (*)(benchmark::State&, const std::string&);

struct Named {
  std::string operation;  // read, write_compact, write_indented
  std::string contestant;
  Case run;
};

template <Mode kMode>
std::vector<Named> cases() {
  std::vector<Named> all = {
      {"read", "ours", &read_ours<kMode>},
      {"write_compact", "ours", &write_ours<kMode, false>},
      {"write_compact", "ours_tree", &write_ours_tree<kMode, json::CompactWriter>},
      {"write_indented", "ours", &write_ours<kMode, true>},
      {"write_indented", "ours_tree", &write_ours_tree<kMode, json::IndentedWriter>},
#ifdef VORLA_BENCH_SIMDJSON
      {"read", "simdjson_dom", &read_simdjson<kMode>},
      {"write_compact", "simdjson_dom", &write_compact_simdjson<kMode>},
#endif
#ifdef VORLA_BENCH_RAPIDJSON
      {"read", "rapidjson", &read_rapidjson<kMode>},
      {"write_compact", "rapidjson", &write_rapidjson<kMode, false>},
      {"write_indented", "rapidjson", &write_rapidjson<kMode, true>},
#endif
#ifdef VORLA_BENCH_YYJSON
      {"read", "yyjson", &read_yyjson<kMode>},
      {"write_compact", "yyjson", &write_yyjson<kMode, false>},
      {"write_indented", "yyjson", &write_yyjson<kMode, true>},
#endif
  };
  // The owned tree keeps no state to reuse: one read, under fresh.
  if constexpr (kMode == Mode::kFresh) all.push_back({"read", "ours_tree", &read_ours_tree});
  return all;
}

#define VORLA_BENCH_TEXT(x) #x
#define VORLA_BENCH_VERSION(x) VORLA_BENCH_TEXT(x)

// The conditions, printed with the figures.
void add_context() {
  benchmark::AddCustomContext("threads used", "1 (every case runs on the calling thread)");
  benchmark::AddCustomContext("hardware threads",
                              std::to_string(std::thread::hardware_concurrency()));
  benchmark::AddCustomContext(
      "modes", "warm: state made before the timed loop and reused; fresh: made and freed in "
               "every iteration");
  for (const Input& input : inputs())
    benchmark::AddCustomContext(std::string("input ") + input.name,
                                std::to_string(input.text.size()) + " bytes");
  std::string peers;
#ifdef VORLA_BENCH_SIMDJSON
  peers += std::string(" simdjson ") + VORLA_BENCH_VERSION(SIMDJSON_VERSION);
#endif
#ifdef VORLA_BENCH_RAPIDJSON
  peers += std::string(" RapidJSON ") + RAPIDJSON_VERSION_STRING;
#endif
#ifdef VORLA_BENCH_YYJSON
  peers += std::string(" yyjson ") + YYJSON_VERSION_STRING;
#endif
  benchmark::AddCustomContext("peers", peers.empty() ? "none found in this build" : peers);
}

int register_all() {
  add_context();
  std::vector<std::pair<std::string, Named>> all;
  for (const Named& c : cases<Mode::kWarm>()) all.emplace_back(mode_name(Mode::kWarm), c);
  for (const Named& c : cases<Mode::kFresh>()) all.emplace_back(mode_name(Mode::kFresh), c);
  for (const Input& input : inputs()) {
    for (const auto& [mode, c] : all) {
      const std::string* text = &input.text;
      const Case run = c.run;
      benchmark::RegisterBenchmark(
          (c.operation + "/" + mode + "/" + c.contestant + "/" + input.name).c_str(),
          [run, text](benchmark::State& s) { run(s, *text); })
          ->Unit(benchmark::kMillisecond);
    }
  }
  return 0;
}

const int registered = register_all();

}  // namespace
