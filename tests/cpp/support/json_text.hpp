// Test helpers: a value as compact JSON text, and a value read from text.
#pragma once

#include <string>
#include <string_view>

#include "vorla_client/json/document.hpp"
#include "vorla_client/json/read.hpp"
#include "vorla_client/json/writer.hpp"

namespace vorla_client::testing {

template <class T>
std::string compact(const T& value) {
  std::string out;
  json::CompactWriter w(out);
  json::write(w, value);
  return out;
}

// The text must parse; the reading may fail.
template <class T>
Result<T> read_text(std::string_view text) {
  json::Document doc;
  if (auto parsed = doc.parse(text); !parsed) return std::move(parsed).error();
  return json::read<T>(doc.root());
}

}  // namespace vorla_client::testing
