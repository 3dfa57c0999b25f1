# Cross-build for 64-bit Windows with Debian's MinGW-w64 compilers (the
# posix-threads variant: std::thread and std::mutex need it). Programs link
# the C and C++ runtimes statically, so they run under Wine without DLL paths.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Headers, libraries and CMake packages come from the MinGW sysroot and the
# folder of cross-built third-party libraries (VORLA_WINDOWS_DEPS), never from
# the Linux system; programs (code generators, pkg-config) do come from here.
set(VORLA_WINDOWS_DEPS "" CACHE PATH "Prefix of the third-party libraries built for Windows")
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${VORLA_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs (and test discovery) run through Wine when it is installed,
# by a launcher that runs again what Wine ended before it started.
find_program(VORLA_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VORLA_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh ${VORLA_WINE64})
endif()
