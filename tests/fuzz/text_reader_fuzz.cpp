// Any bytes: the text reader gives a value or a positioned message, never
// a crash; whatever it accepts writes back (both layouts) to text that
// reads as the same value; the pull reader, the streaming value builder
// and the flat document agree on what they accept and what they read; the
// document writes the same text as the value, and the plain check agrees
// with the document.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vorla_client/json/document.hpp"
#include "vorla_client/json/read.hpp"
#include "vorla_client/json/text_reader.hpp"
#include "vorla_client/json/writer.hpp"
#include "vorla_client/model/identifiers_json.hpp"
#include "fuzz_check.hpp"

using namespace vorla_client;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = json::parse(text);

  // The pull reader ends the same way the builder does.
  json::TextReader reader(text);
  json::Token t;
  do {
    t = reader.next();
  } while (t != json::Token::End && t != json::Token::Error);
  check((t == json::Token::End) == parsed.ok());

  json::TextReader streaming(text);
  auto streamed = json::read_value(streaming, streaming.next());
  const bool streamed_ok = streamed.ok() && streaming.next() == json::Token::End;
  check(streamed_ok == parsed.ok());

  json::Document doc;
  auto read = doc.parse(text);
  check(read.ok() == parsed.ok());
  if (!read) check(read.message() == parsed.message());

  // The plain check takes what the document reads, less texts holding a
  // number that is not plain.
  bool plain = read.ok();
  if (plain) {
    const json::ValueRef root = doc.root();
    for (const json::Cell* c = root.cell(); plain && c != root.cell() + root.span(); ++c) {
      const json::ValueRef v(c);
      const double d = v.to_double();
      if (v.is_unsigned()) plain = v.as_unsigned() <= static_cast<std::uint64_t>(INT64_MAX);
      if (v.is_double()) plain = std::fabs(d) < 0x1p63 && !(d == 0 && std::signbit(d));
    }
  }
  check(json::plain_json(text) == plain);

  if (!parsed) {
    check(parsed.message().find(" at line ") != std::string::npos);
    return 0;
  }
  check(*streamed == *parsed);
  const std::string compact = json::to_compact_text(*parsed);
  check(json::to_compact_text(doc.root()) == compact);
  check(json::to_indented_text(doc.root()) == json::to_indented_text(*parsed));
  auto again = json::parse(compact);
  check(again.ok());
  check(*again == *parsed);
  check(json::to_compact_text(*again) == compact);
  auto from_indented = json::parse(json::to_indented_text(*parsed));
  check(from_indented.ok() && *from_indented == *parsed);

  // Model readers take any document without crashing.
  (void)json::read<ValueNodeRef>(doc.root());
  (void)json::read<std::vector<std::optional<JoinMode>>>(doc.root());
  (void)json::describe(doc.root());
  return 0;
}
