// The error of every operation of the tool store, and the result type that
// carries it.
//
//   auto config = load_config_from(dir);
//   if (!config) log(config.error().to_string());  // "failed to parse …/config: …"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

#include "dudezero_config/oauth.hpp"
#include "vorla_base/platform/system_text.hpp"
#include "vorla_base/result.hpp"

namespace dudezero_config {

// Where in our code an error was raised; for diagnostics, never displayed.
// Some standard libraries we build with (libstdc++ under clang 14) lack
// std::source_location; there the column is 0.
struct SourcePlace {
  const char* file = "";
  std::uint32_t line = 0;
  std::uint32_t column = 0;

#if defined(__cpp_lib_source_location)
  static constexpr SourcePlace current(
      std::source_location where = std::source_location::current()) noexcept {
    return {where.file_name(), where.line(), where.column()};
  }
#else
  static constexpr SourcePlace current(const char* file = __builtin_FILE(),
                                       std::uint32_t line = __builtin_LINE()) noexcept {
    return {file, line, 0};
  }
#endif
};

// A failure of the YAML reader or writer. Line and column count from 1
// (columns in characters); 0 when the failure has no place in the text.
struct YamlError {
  YamlError() = default;
  explicit YamlError(std::string text) : message(std::move(text)) {}

  std::string message;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  // The offending line with a caret under the column; empty without a place.
  std::string excerpt;
  // Where `message` starts quoting the text read (a key, a character of a
  // value); npos when it quotes nothing.
  std::size_t quote_at = std::string::npos;

  // "{message} at line {line} column {column}" and, on the next lines, the
  // excerpt.
  std::string to_string() const;

  // The error without any of the text read: the message up to its quote,
  // the line and the column, no excerpt. For files that hold secrets.
  YamlError without_quotes() const;
};

// An operating-system failure: the code and its text as the system words it
// (for some failures followed by the path involved).
struct IoError {
  std::error_code code;
  std::string text;

  static IoError from(std::error_code code) { return {code, vorla_base::platform::error_text(code)}; }
};

class ConfigError {
 public:
  enum class Kind { Io, Message, YamlRead, YamlWrite, Auth };

  static ConfigError io(std::string context, IoError cause,
                        SourcePlace where = SourcePlace::current()) {
    return {Kind::Io, std::move(context), std::move(cause), where};
  }
  static ConfigError message(std::string text, SourcePlace where = SourcePlace::current()) {
    return {Kind::Message, std::move(text), std::monostate{}, where};
  }
  static ConfigError yaml_read(std::string context, YamlError cause,
                               SourcePlace where = SourcePlace::current()) {
    return {Kind::YamlRead, std::move(context), std::move(cause), where};
  }
  static ConfigError yaml_write(std::string context, YamlError cause,
                                SourcePlace where = SourcePlace::current()) {
    return {Kind::YamlWrite, std::move(context), std::move(cause), where};
  }
  static ConfigError auth(std::string context, AuthError cause,
                          SourcePlace where = SourcePlace::current()) {
    return {Kind::Auth, std::move(context), std::move(cause), where};
  }

  Kind kind() const noexcept { return kind_; }
  // The context text; for Message, the message.
  const std::string& context() const noexcept { return context_; }
  // The cause of each kind; null when the kind differs.
  const IoError* io_cause() const noexcept { return std::get_if<IoError>(&cause_); }
  const YamlError* yaml_cause() const noexcept { return std::get_if<YamlError>(&cause_); }
  const AuthError* auth_cause() const noexcept { return std::get_if<AuthError>(&cause_); }
  const SourcePlace& where() const noexcept { return where_; }

  // "{context}: {cause}", or the message alone for Message.
  std::string to_string() const;

 private:
  using Cause = std::variant<std::monostate, IoError, YamlError, AuthError>;
  ConfigError(Kind kind, std::string context, Cause cause, SourcePlace where)
      : kind_(kind), context_(std::move(context)), cause_(std::move(cause)), where_(where) {}

  Kind kind_;
  std::string context_;
  Cause cause_;
  SourcePlace where_;
};

// A value or an error, by default a ConfigError.
template <class T, class E = ConfigError>
using Result = vorla_base::Result<T, E>;

}  // namespace dudezero_config
