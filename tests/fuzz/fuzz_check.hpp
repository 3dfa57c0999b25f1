// The fuzz targets' assertion: abort, so that libFuzzer keeps the input,
// also in builds where assert() is compiled out.
#pragma once

#include <cstdlib>

inline void check(bool condition) {
  if (!condition) std::abort();
}
