# Writes OUTPUT: a C++ file that holds the text of SOURCE, a .py file, as
# vorla_rs::python_sources::NAME, named PATH in tracebacks. The build runs it
# whenever the file changes (src/vorla_rs/CMakeLists.txt):
#   cmake -DSOURCE=<file.py> -DPATH=<shown path> -DNAME=<identifier>
#         -DOUTPUT=<file.cpp> -P embed_python.cmake
# The text goes in as an array of character literals: no limit on a string
# literal's length (MSVC's is about 16 KB a piece), no delimiter that the
# text could contain.
foreach(var SOURCE PATH NAME OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_python.cmake: -D${var}=... is missing")
  endif()
endforeach()

file(READ "${SOURCE}" hex HEX)
string(LENGTH "${hex}" digits)
if(digits EQUAL 0)
  message(FATAL_ERROR "${SOURCE} is empty")
endif()
# Each byte as '\xNN', sixteen to a line. A NUL would end the text early.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," chars "${hex}")
if(chars MATCHES "'\\\\x00'")
  message(FATAL_ERROR "${SOURCE} holds a NUL byte")
endif()
string(REPEAT "'\\\\x[0-9a-f][0-9a-f]'," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n    " chars "${chars}")

file(WRITE "${OUTPUT}.new" "\
// Made by the build from src/vorla_rs/${PATH} (cmake/embed_python.cmake):
// edit that file, not this one.
#include \"vorla_rs/embedded_python.hpp\"

namespace vorla_rs::python_sources {
namespace {

const char text[] = {
    ${chars}'\\0'};

}  // namespace

const PythonSource ${NAME}{\"${PATH}\", text};

}  // namespace vorla_rs::python_sources
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
