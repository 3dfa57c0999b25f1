// Where the conversion between Python and JSON values takes a road of its
// interpreter's own. Each interpreter's road is a file, convert_cpython.cpp
// and convert_pypy.cpp, and src/vorla_rs/CMakeLists.txt gives each module
// the one of its interpreter; everything else is common (convert.cpp).
// All of them need the interpreter lock.
#pragma once

#include <optional>
#include <vector>

#include "vorla_client/json/document.hpp"
#include "vorla_client/json/value.hpp"
#include "vorla_rs/bind/kit.hpp"
#include "vorla_rs/road.hpp"

namespace vorla_rs::road {

// Whether a datetime (the class or a subclass) has a time zone.
bool has_time_zone(PyObject* datetime);

// The members of a dict as python_dict_members gives them, made by the
// interpreter's own code; nullopt where the road leaves the dict to the
// common conversion, which then names any fault.
std::optional<std::vector<vorla_client::json::Member>> dict_members(PyObject* dict);

// A flat document's value as Python objects (document_to_python.hpp).
bind::Ref document_to_python(vorla_client::json::ValueRef value);

}  // namespace vorla_rs::road
