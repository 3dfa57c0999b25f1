// model_json KIND [--compact]: reads one JSON text from standard input,
// reads it as KIND and writes the value back, indented or compact. Prints
// `error: {message}` and exits 1 when the text or the value is refused.
//
// Adding a kind: one line in kKinds naming the type.
#include <cstdio>
#include <string>
#include <string_view>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "vorla_client/graph/node_list_reader.hpp"
#include "vorla_client/graph/node_list_writer.hpp"
#include "vorla_client/json/read.hpp"
#include "vorla_client/json/document.hpp"
#include "vorla_client/json/writer.hpp"
#include "vorla_client/model/civil_time.hpp"
#include "vorla_client/model/expression_json.hpp"
#include "vorla_client/model/identifiers_json.hpp"

namespace {

using namespace vorla_client;

// Reads the document as T and writes the result into `writer`.
using RoundTrip = Result<void> (*)(json::ValueRef document, json::JsonWriter& writer);


template <class T>
Result<void> round_trip(json::ValueRef document, json::JsonWriter& writer) {
  auto value = json::read<T>(document);
  if (!value) return std::move(value).error();
  json::write(writer, *value);
  return {};
}

// Dates travel as JSON strings and are written back as their text.
template <class T, class Parse, class Format>
Result<void> civil_round_trip(json::ValueRef document, json::JsonWriter& writer,
                              std::string_view phrase, Parse parse, Format format) {
  if (!document.is_string()) return json::invalid_type(json::describe(document), phrase);
  auto value = parse(document.as_string());
  if (!value) return std::move(value).error();
  writer.text(format(*value));
  return {};
}

Result<void> date_round_trip(json::ValueRef document, json::JsonWriter& writer) {
  return civil_round_trip<CivilDate>(document, writer, "a date string", parse_civil_date,
                                     format_civil_date);
}

Result<void> date_time_round_trip(json::ValueRef document, json::JsonWriter& writer) {
  return civil_round_trip<CivilDateTime>(document, writer, "a datetime string",
                                         parse_civil_date_time, format_civil_date_time);
}

// Kinds read from the text itself rather than from its document.
using TextRoundTrip = Result<void> (*)(std::string_view text, json::JsonWriter& writer);

// A node list is read as the text streams past, so errors come in text order.
Result<void> nodes_round_trip(std::string_view text, json::JsonWriter& writer) {
  auto nodes = read_node_list(text);
  if (!nodes) return std::move(nodes).error();
  return write_node_list(writer, *nodes);
}

struct Kind {
  std::string_view name;
  RoundTrip run;
  TextRoundTrip run_text = nullptr;  // used instead of `run` when set
  // A plain JSON value is written straight from the document, as the
  // module writes answers and parameters, without an owned tree.
  bool document_only = false;
};

constexpr Kind kKinds[] = {
    {"value", nullptr, nullptr, true},         {"ref", &round_trip<ValueNodeRef>},
    {"join_mode", &round_trip<JoinMode>},      {"expression", &round_trip<Expression>},
    {"condition", &round_trip<Condition>},     {"rule_set", &round_trip<RuleSet>},
    {"aggregation", &round_trip<Aggregation>}, {"predicate_value", &round_trip<PredicateValue>},
    {"data_type", &round_trip<DataType>},      {"date", &date_round_trip},
    {"date_time", &date_time_round_trip},      {"nodes", nullptr, &nodes_round_trip},
};

// The whole stream, in blocks.
std::string read_all(std::FILE* in) {
  std::string text;
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  std::size_t used = 0;
  for (;;) {
    text.resize(used + kBlock);
    const std::size_t n = std::fread(text.data() + used, 1, kBlock, in);
    used += n;
    if (n < kBlock) break;
  }
  text.resize(used);
  return text;
}

int usage() {
  std::fprintf(stderr, "usage: model_json KIND [--compact]\nkinds:");
  for (const Kind& k : kKinds)
    std::fprintf(stderr, " %.*s", static_cast<int>(k.name.size()), k.name.data());
  std::fprintf(stderr, "\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return usage();
  const std::string_view kind_name = argv[1];
  bool compact = false;
  if (argc == 3) {
    if (std::string_view(argv[2]) != "--compact") return usage();
    compact = true;
  }
  const Kind* kind = nullptr;
  for (const Kind& k : kKinds) {
    if (k.name == kind_name) kind = &k;
  }
  if (kind == nullptr) return usage();

#if defined(_WIN32)
  // The text is bytes: no CR LF translation, and byte 0x1A is not an end of file.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  const std::string text = read_all(stdin);
  json::Document document;
  Result<void> written;
  if (!kind->run_text) written = document.parse(text);
  std::string out;
  if (written && kind->document_only) {
    if (compact) {
      json::append_compact(out, document.root());
    } else {
      json::append_indented(out, document.root());
    }
  } else if (written) {
    const auto run = [&](json::JsonWriter& writer) {
      return kind->run_text ? kind->run_text(text, writer) : kind->run(document.root(), writer);
    };
    if (compact) {
      json::CompactWriter writer(out);
      written = run(writer);
    } else {
      json::IndentedWriter writer(out);
      written = run(writer);
    }
  }
  if (!written) {
    std::printf("error: %s\n", written.message().c_str());
    return 1;
  }
  out += '\n';
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0
             ? 0
             : 1;
}
