# Cross build for 32-bit Windows with Debian's MinGW-w64 (posix thread model):
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
# Every executable is linked statically, so it needs only system DLLs. The
# tests run under Wine's 32-bit loader (Debian's wine32) when it is
# installed; wine64 alone cannot start a 32-bit program, and then the tests
# are built but not run.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# No link time in the executable's header: two builds of one commit give
# the same .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")

find_program(TIMTOTIFF_WINE32 NAMES wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(TIMTOTIFF_WINE32)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TIMTOTIFF_WINE32})
endif()
