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
  std::size_t numbers_in_text = 0;
  do {
    t = reader.next();
    if (t == json::Token::Unsigned || t == json::Token::Negative || t == json::Token::Double) {
      ++numbers_in_text;
    }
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

  // The plain check takes only what the document reads with plain numbers
  // alone. It sees every number of the text, so it also refuses a text
  // whose only such number sits in a value that a repeated name replaces.
  bool plain = read.ok();
  std::size_t numbers_in_doc = 0;
  if (plain) {
    const json::ValueRef root = doc.root();
    for (const json::Cell* c = root.cell(); c != root.cell() + root.span(); ++c) {
      const json::ValueRef v(c);
      if (v.is_unsigned()) plain = plain && v.as_unsigned() <= static_cast<std::uint64_t>(INT64_MAX);
      if (v.is_double()) {
        const double d = v.as_double();
        plain = plain && std::fabs(d) < 0x1p63 && !(d == 0 && std::signbit(d));
      }
      if (v.is_unsigned() || v.is_negative() || v.is_double()) ++numbers_in_doc;
    }
  }
  const bool plain_text = json::plain_json(text);
  check(!plain_text || plain);
  // Where no number was replaced, both see the same numbers.
  if (read && numbers_in_doc == numbers_in_text) check(plain_text == plain);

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
