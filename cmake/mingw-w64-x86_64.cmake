# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model,
# which std::mutex and GoogleTest need). The programs are linked statically,
# so they need only the DLLs of the system itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RAVLON_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RAVLON_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RAVLON_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${RAVLON_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${RAVLON_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libstdc++, libgcc and winpthread go into each program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# CTest starts every test program under wine, by way of a runner that starts
# again a program wine failed to start (scripts/lib/wine_start.py), and
# reads the test lists when the tests run (DISCOVERY_MODE PRE_TEST). The
# runner looks wine up on PATH when a test starts: configuring and building
# need no wine, and a test run without it says so.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/wine_start.py)
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
