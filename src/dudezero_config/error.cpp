/*
 * Builds the display text of YAML and configuration errors, and a copy of a YAML error stripped of
 * the text read.
 */
#include "dudezero_config/error.hpp"

namespace dudezero_config {

std::string YamlError::to_string() const {
  std::string out = message;
  if (line != 0) out += " at line " + std::to_string(line) + " column " + std::to_string(column);
  if (!excerpt.empty()) {
    out += '\n';
    out += excerpt;
  }
  return out;
}

YamlError YamlError::without_quotes() const {
  // An npos `quote_at` keeps the whole message.
  YamlError out{message.substr(0, quote_at)};
  // Cutting `bad key: "x"` at 9 leaves a colon and blank, dropped here.
  while (!out.message.empty() && (out.message.back() == ' ' || out.message.back() == ':'))
    out.message.pop_back();
  out.line = line;
  out.column = column;
  return out;
}

std::string ConfigError::to_string() const {
  if (kind_ == Kind::Message) return context_;
  std::string out = context_ + ": ";
  // The variant holds one cause, so at most one line adds text.
  if (const auto* io = io_cause()) out += io->text;
  if (const auto* yaml = yaml_cause()) out += yaml->to_string();
  if (const auto* auth = auth_cause()) out += auth->to_string();
  return out;
}

}  // namespace dudezero_config
