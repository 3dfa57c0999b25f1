// Reading and writing the same two documents with our JSON core and with
// the peers present in the benchmark build (simdjson, RapidJSON, yyjson):
// the generated document of json_bench and about 10 MB of social-feed
// records (make_social_feed.py). Each case reports bytes of JSON text per
// second; the write cases write from the library's own parsed document.
// "ours" is the flat document, "ours_tree" the owned value tree.
//
// Every contestant runs in two modes, named in the case:
//   warm   the state a caller reading or writing many documents would keep
//          is made before the timed loop, used once untimed, and reused by
//          every iteration: our document and output string, simdjson's
//          parser and string builder, RapidJSON's value pool (on a buffer
//          sized by a first read), its writer and string buffer, yyjson's
//          pool for reading (sized by yyjson_read_max_memory_usage) and its
//          dynamic allocator for writing (the untimed write leaves a chunk
//          as large as the text in its free list, which every later write
//          takes whole). Where the API keeps nothing (our owned tree,
//          RapidJSON's parse stack), it allocates anyway. Warm so made,
//          no case takes a page fault in its timed loop (counted with the
//          process's fault count while this was written).
//   fresh  every iteration makes its state and frees it before the next.
// Untimed in both modes: the input text (simdjson's padded copy of it, the
// copy yyjson reads in place, restored before every iteration) and, for
// writing, the parsed document written from.
//
// Before anything is timed, every contestant's output is compared with ours:
// what a peer reads, and what it writes read back by our reader, must be the
// document ours reads, numbers of the same kind and value, members in the
// same order. A mismatch ends the run.
//
// The repetitions of all cases run in random order (each contestant sees
// the machine's slow and quick phases alike), and each case reports the
// median, minimum and maximum of its repetitions. Defaults, which options
// given on the command line override:
//   --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//   --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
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

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(std::string("cannot read ") + path);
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

// The timed loop of one case: `op` once per iteration, after `restore`
// (untimed) where the operation consumes its input. In warm mode one
// untimed operation comes first, so that the loop finds the state a
// previous call left, not the state's first growth.
struct NoRestore {
  void operator()() const {}
};

template <Mode kMode, class Op, class Restore = NoRestore>
void timed(benchmark::State& state, Op&& op, Restore&& restore = {}) {
  constexpr bool kRestores = !std::is_same_v<std::decay_t<Restore>, NoRestore>;
  if constexpr (kMode == Mode::kWarm) {
    restore();
    op();
  }
  for (auto _ : state) {
    if constexpr (kRestores) {
      state.PauseTiming();
      restore();
      state.ResumeTiming();
    }
    op();
  }
}

json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  if (!value) fail("our reader refused a text: " + value.message());
  return std::move(*value);
}

// ---------------------------------------------------------------------------
// Ours

// Into the flat document.
template <Mode kMode>
void read_ours(benchmark::State& state, const std::string& text) {
  json::Document warm;
  timed<kMode>(state, [&] {
    json::Document fresh;
    json::Document& doc = kMode == Mode::kWarm ? warm : fresh;
    if (!doc.parse(text)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc.root());
  });
  set_bytes(state, text.size());
}

// Into the owned tree, which keeps nothing from one read to the next.
void read_ours_tree(benchmark::State& state, const std::string& text) {
  timed<Mode::kFresh>(state, [&] {
    auto value = json::parse(text);
    if (!value) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value);
  });
  set_bytes(state, text.size());
}

json::Value check_read_ours(const std::string& text) {
  json::Document doc;
  if (!doc.parse(text)) fail("our document refused the input");
  return json::to_value(doc.root());
}

template <bool kIndented>
void write_ours_into(std::string& out, const json::Document& doc) {
  out.clear();
  if constexpr (kIndented) {
    json::append_indented(out, doc.root());
  } else {
    json::append_compact(out, doc.root());
  }
}

template <Mode kMode, bool kIndented>
void write_ours(benchmark::State& state, const std::string& text) {
  json::Document doc;
  if (!doc.parse(text)) state.SkipWithError("parse failed");
  std::string warm;
  std::size_t size = 0;
  timed<kMode>(state, [&] {
    std::string fresh;
    std::string& out = kMode == Mode::kWarm ? warm : fresh;
    write_ours_into<kIndented>(out, doc);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  });
  set_bytes(state, size);
}

template <bool kIndented>
std::string written_ours(const std::string& text) {
  json::Document doc;
  if (!doc.parse(text)) fail("our document refused the input");
  std::string out;
  write_ours_into<kIndented>(out, doc);
  return out;
}

// From the owned tree.
template <Mode kMode, class Writer>
void write_ours_tree(benchmark::State& state, const std::string& text) {
  auto doc = json::parse(text);
  std::string warm;
  std::size_t size = 0;
  timed<kMode>(state, [&] {
    std::string fresh;
    std::string& out = kMode == Mode::kWarm ? warm : fresh;
    out.clear();
    Writer w(out);
    json::write_json(w, *doc);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  });
  set_bytes(state, size);
}

template <class Writer>
std::string written_ours_tree(const std::string& text) {
  const json::Value doc = parsed(text);
  std::string out;
  Writer w(out);
  json::write_json(w, doc);
  return out;
}

// ---------------------------------------------------------------------------
// simdjson (DOM)

#ifdef VORLA_BENCH_SIMDJSON
template <Mode kMode>
void read_simdjson(benchmark::State& state, const std::string& text) {
  simdjson::dom::parser warm;
  const simdjson::padded_string padded(text);
  timed<kMode>(state, [&] {
    simdjson::dom::parser fresh;
    simdjson::dom::parser& parser = kMode == Mode::kWarm ? warm : fresh;
    simdjson::dom::element root;
    if (parser.parse(padded).get(root)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
  });
  set_bytes(state, text.size());
}

json::Value value_of(simdjson::dom::element e) {
  switch (e.type()) {
    case simdjson::dom::element_type::ARRAY: {
      json::Array a;
      const simdjson::dom::array items = e.get_array().value();
      for (simdjson::dom::element item : items) a.push_back(value_of(item));
      return a;
    }
    case simdjson::dom::element_type::OBJECT: {
      json::Object o;
      const simdjson::dom::object members = e.get_object().value();
      for (simdjson::dom::key_value_pair m : members)
        o.insert_or_assign(std::string(m.key), value_of(m.value));
      return o;
    }
    case simdjson::dom::element_type::INT64:
      return e.get_int64().value();
    case simdjson::dom::element_type::UINT64:
      return e.get_uint64().value();
    case simdjson::dom::element_type::DOUBLE:
      return e.get_double().value();
    case simdjson::dom::element_type::STRING:
      return e.get_string().value();
    case simdjson::dom::element_type::BOOL:
      return e.get_bool().value();
    case simdjson::dom::element_type::NULL_VALUE:
      break;
  }
  return nullptr;
}

json::Value check_read_simdjson(const std::string& text) {
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(text);
  simdjson::dom::element root;
  if (parser.parse(padded).get(root)) fail("simdjson refused the input");
  return value_of(root);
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
  timed<kMode>(state, [&] {
    simdjson::internal::string_builder<> fresh;
    simdjson::internal::string_builder<>& out = kMode == Mode::kWarm ? warm : fresh;
    out.clear();
    out.append(root);
    size = out.str().size();
    benchmark::DoNotOptimize(out.str().data());
  });
  set_bytes(state, size);
}

std::string written_simdjson(const std::string& text) {
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(text);
  return simdjson::to_string(parser.parse(padded).value());
}
#endif

// ---------------------------------------------------------------------------
// RapidJSON

#ifdef VORLA_BENCH_RAPIDJSON
using RapidPool = rapidjson::MemoryPoolAllocator<>;
constexpr unsigned kRapidFlags = rapidjson::kParseFullPrecisionFlag;

template <Mode kMode>
void read_rapidjson(benchmark::State& state, const std::string& text) {
  // Warm: the values go to a pool on a buffer that holds them all, cleared
  // before each read (a document alone would grow its pool on every read).
  std::vector<char> buffer;
  std::optional<RapidPool> pool;
  if constexpr (kMode == Mode::kWarm) {
    rapidjson::Document first;
    first.Parse<kRapidFlags>(text.data(), text.size());
    // With room for one more of the pool's chunks (64 KiB) besides.
    buffer.resize(first.GetAllocator().Capacity() + (std::size_t{64} << 10));
    pool.emplace(buffer.data(), buffer.size());
  }
  timed<kMode>(state, [&] {
    if (pool) pool->Clear();
    rapidjson::Document doc(pool ? &*pool : nullptr);
    doc.Parse<kRapidFlags>(text.data(), text.size());
    if (doc.HasParseError()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc);
  });
  set_bytes(state, text.size());
}

json::Value value_of(const rapidjson::Value& v) {
  if (v.IsArray()) {
    json::Array a;
    for (const rapidjson::Value& item : v.GetArray()) a.push_back(value_of(item));
    return a;
  }
  if (v.IsObject()) {
    json::Object o;
    for (const auto& m : v.GetObject())
      o.insert_or_assign(std::string(m.name.GetString(), m.name.GetStringLength()),
                         value_of(m.value));
    return o;
  }
  if (v.IsString()) return std::string_view(v.GetString(), v.GetStringLength());
  if (v.IsUint64()) return v.GetUint64();
  if (v.IsInt64()) return v.GetInt64();
  if (v.IsDouble()) return v.GetDouble();
  if (v.IsBool()) return v.GetBool();
  return nullptr;
}

json::Value check_read_rapidjson(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse<kRapidFlags>(text.data(), text.size());
  if (doc.HasParseError()) fail("RapidJSON refused the input");
  return value_of(doc);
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
  doc.Parse<kRapidFlags>(text.data(), text.size());
  rapidjson::StringBuffer warm_buffer;
  RapidWriter<kPretty> warm_writer(warm_buffer);
  set_indent<kPretty>(warm_writer);
  std::size_t size = 0;
  timed<kMode>(state, [&] {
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
  });
  set_bytes(state, size);
}

template <bool kPretty>
std::string written_rapidjson(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse<kRapidFlags>(text.data(), text.size());
  rapidjson::StringBuffer buffer;
  RapidWriter<kPretty> writer(buffer);
  set_indent<kPretty>(writer);
  doc.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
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

// yyjson's quickest read: in place, on a padded copy of the text that the
// read changes (restored untimed before each iteration). Warm, the values
// go to a pool on one buffer of the size yyjson_read_max_memory_usage
// gives: yyjson's own way of reading many texts with no allocation during
// the read, its pages touched by the untimed first read.
class YyInPlace {
 public:
  explicit YyInPlace(const std::string& text) : text_(text), copy_(text.size() + YYJSON_PADDING_SIZE) {}
  void restore() {
    const auto padding = std::copy(text_.begin(), text_.end(), copy_.begin());
    std::fill(padding, copy_.end(), '\0');
  }
  yyjson_doc* read(yyjson_alc* alc) {
    return yyjson_read_opts(copy_.data(), text_.size(), YYJSON_READ_INSITU, alc, nullptr);
  }

 private:
  const std::string& text_;
  std::vector<char> copy_;
};

template <Mode kMode>
void read_yyjson(benchmark::State& state, const std::string& text) {
  YyInPlace input(text);
  std::vector<char> pool_memory;
  yyjson_alc pool{};
  yyjson_alc* alc = nullptr;
  if constexpr (kMode == Mode::kWarm) {
    pool_memory.resize(yyjson_read_max_memory_usage(text.size(), YYJSON_READ_INSITU));
    if (!yyjson_alc_pool_init(&pool, pool_memory.data(), pool_memory.size()))
      fail("yyjson's pool could not be made");
    alc = &pool;
  }
  timed<kMode>(
      state,
      [&] {
        const YyDoc doc(input.read(alc));
        if (!doc) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc.get());
      },
      [&] { input.restore(); });
  set_bytes(state, text.size());
}

json::Value value_of(yyjson_val* v) {
  switch (yyjson_get_type(v)) {
    case YYJSON_TYPE_ARR: {
      json::Array a;
      std::size_t i = 0, n = 0;
      yyjson_val* item = nullptr;
      yyjson_arr_foreach(v, i, n, item) a.push_back(value_of(item));
      return a;
    }
    case YYJSON_TYPE_OBJ: {
      json::Object o;
      std::size_t i = 0, n = 0;
      yyjson_val *key = nullptr, *member = nullptr;
      yyjson_obj_foreach(v, i, n, key, member) {
        o.insert_or_assign(std::string(yyjson_get_str(key), yyjson_get_len(key)),
                           value_of(member));
      }
      return o;
    }
    case YYJSON_TYPE_STR:
      return std::string_view(yyjson_get_str(v), yyjson_get_len(v));
    case YYJSON_TYPE_NUM:
      if (yyjson_is_uint(v)) return yyjson_get_uint(v);
      if (yyjson_is_sint(v)) return yyjson_get_sint(v);
      return yyjson_get_real(v);
    case YYJSON_TYPE_BOOL:
      return yyjson_get_bool(v);
    default:
      return nullptr;
  }
}

json::Value check_read_yyjson(const std::string& text) {
  YyInPlace input(text);
  input.restore();
  const YyDoc doc(input.read(nullptr));
  if (!doc) fail("yyjson refused the input");
  return value_of(yyjson_doc_get_root(doc.get()));
}

constexpr yyjson_write_flag yy_write_flags(bool pretty) {
  return pretty ? YYJSON_WRITE_PRETTY_TWO_SPACES : 0;
}

template <Mode kMode, bool kPretty>
void write_yyjson(benchmark::State& state, const std::string& text) {
  const YyDoc doc(yyjson_read(text.data(), text.size(), 0));
  const YyAlc warm(yyjson_alc_dyn_new());
  yyjson_alc* alc = kMode == Mode::kWarm ? warm.get() : nullptr;
  std::size_t size = 0;
  timed<kMode>(state, [&] {
    const YyText out(yyjson_write_opts(doc.get(), yy_write_flags(kPretty), alc, &size, nullptr),
                     YyTextFree{alc});
    benchmark::DoNotOptimize(out.get());
  });
  set_bytes(state, size);
}

template <bool kPretty>
std::string written_yyjson(const std::string& text) {
  const YyDoc doc(yyjson_read(text.data(), text.size(), 0));
  std::size_t size = 0;
  const YyText out(yyjson_write_opts(doc.get(), yy_write_flags(kPretty), nullptr, &size, nullptr),
                   YyTextFree{nullptr});
  return std::string(out.get(), size);
}
#endif

using Case = void (*)(benchmark::State&, const std::string&);
// The document a contestant's output holds: what it read, or what it wrote
// read back by our reader.
using Check = std::function<json::Value(const std::string& text)>;

Check read_back(std::string (*written)(const std::string&)) {
  return [written](const std::string& text) { return parsed(written(text)); };
}

struct Named {
  std::string operation;  // read, write_compact, write_indented
  std::string contestant;
  Case run;
  Check check;
};

template <Mode kMode>
std::vector<Named> cases() {
  std::vector<Named> all = {
      {"read", "ours", &read_ours<kMode>, &check_read_ours},
      {"write_compact", "ours", &write_ours<kMode, false>, read_back(&written_ours<false>)},
      {"write_compact", "ours_tree", &write_ours_tree<kMode, json::CompactWriter>,
       read_back(&written_ours_tree<json::CompactWriter>)},
      {"write_indented", "ours", &write_ours<kMode, true>, read_back(&written_ours<true>)},
      {"write_indented", "ours_tree", &write_ours_tree<kMode, json::IndentedWriter>,
       read_back(&written_ours_tree<json::IndentedWriter>)},
#ifdef VORLA_BENCH_SIMDJSON
      {"read", "simdjson_dom", &read_simdjson<kMode>, &check_read_simdjson},
      {"write_compact", "simdjson_dom", &write_compact_simdjson<kMode>,
       read_back(&written_simdjson)},
#endif
#ifdef VORLA_BENCH_RAPIDJSON
      {"read", "rapidjson", &read_rapidjson<kMode>, &check_read_rapidjson},
      {"write_compact", "rapidjson", &write_rapidjson<kMode, false>,
       read_back(&written_rapidjson<false>)},
      {"write_indented", "rapidjson", &write_rapidjson<kMode, true>,
       read_back(&written_rapidjson<true>)},
#endif
#ifdef VORLA_BENCH_YYJSON
      {"read", "yyjson_insitu", &read_yyjson<kMode>, &check_read_yyjson},
      {"write_compact", "yyjson", &write_yyjson<kMode, false>, read_back(&written_yyjson<false>)},
      {"write_indented", "yyjson", &write_yyjson<kMode, true>, read_back(&written_yyjson<true>)},
#endif
  };
  // The owned tree keeps no state to reuse: one read, under fresh.
  if constexpr (kMode == Mode::kFresh) {
    all.push_back({"read", "ours_tree", &read_ours_tree,
                   [](const std::string& text) { return parsed(text); }});
  }
  return all;
}

// Every contestant's output against the document ours reads, once per
// operation and input (the two modes give the same output).
void check_outputs() {
  for (const Input& input : inputs()) {
    const json::Value expected = check_read_ours(input.text);
    for (const Named& c : cases<Mode::kFresh>()) {
      if (!(c.check(input.text) == expected)) {
        fail(c.operation + " " + c.contestant + " " + input.name +
             ": the output is not the document ours reads; nothing timed");
      }
    }
  }
}

#define VORLA_BENCH_TEXT(x) #x
#define VORLA_BENCH_VERSION(x) VORLA_BENCH_TEXT(x)

// The conditions, printed with the figures.
void add_context() {
  benchmark::AddCustomContext("threads used", "1 (every case runs on the calling thread)");
  benchmark::AddCustomContext("hardware threads",
                              std::to_string(std::thread::hardware_concurrency()));
  benchmark::AddCustomContext(
      "modes", "warm: state made before the timed loop, used once untimed, then reused; fresh: "
               "made and freed in every iteration");
  benchmark::AddCustomContext("outputs", "every contestant's output checked against ours");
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

double smallest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double largest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

void register_all() {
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
          ->Unit(benchmark::kMillisecond)
          ->ComputeStatistics("min", &smallest)
          ->ComputeStatistics("max", &largest);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The defaults first: a later option of the same name wins.
  std::vector<char*> args = {argv[0]};
  std::string defaults[] = {"--benchmark_repetitions=9",
                            "--benchmark_enable_random_interleaving=true",
                            "--benchmark_report_aggregates_only=true"};
  for (std::string& d : defaults) args.push_back(d.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  check_outputs();
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
