// The string enums `DataType` and `JoinMode`, their marker classes
// `PyDataType` and `PyJoinMode`, and the readers of `data_type` and
// `join_mode` arguments.
//
// The enum classes are plain Python enums (`enum.StrEnum`, or a `(str, Enum)`
// class where StrEnum is missing) whose members are valued by their names. A
// reader accepts a member of its own enum, any object whose type carries the
// enum's marker attribute (read through `.value`), or a `str`:
//
//   vorla_client::JoinMode mode = extract_join_mode(args[2]);
//   vorla_client::DataType type = extract_data_type(args[1]);
//
// Errors: ValueError "Invalid datatype" / "Invalid join mode" when no text is
// obtained, ValueError "Unknown datatype" / "Unknown join mode" for a text
// that names no member, TypeError "argument 'data_type': ..." /
// "argument 'join_mode': ..." for a marked object whose `value` is not a str.
#pragma once

#include <string_view>

#include "vorla_client/model/data_type.hpp"
#include "vorla_client/model/identifiers.hpp"
#include "vorla_rs/bind/kit.hpp"

namespace vorla_rs {

// Empty marker classes without a constructor.
struct PyDataType {
  static bind::ClassDef<PyDataType> describe();
};
struct PyJoinMode {
  static bind::ClassDef<PyJoinMode> describe();
};

// A string-enum class `name` with the items of the dict `members`, in order.
// `force_source` takes the generated-source road even where StrEnum exists.
bind::Ref create_str_enum(std::string_view name, PyObject* members, bool force_source = false);

// Module steps: `DataType` and `PyDataType` (again); `JoinMode` and `PyJoinMode`.
void register_data_types_module(bind::Module& m);
void register_join_mode_module(bind::Module& m);

vorla_client::DataType extract_data_type(PyObject* o);
vorla_client::JoinMode extract_join_mode(PyObject* o);

}  // namespace vorla_rs
