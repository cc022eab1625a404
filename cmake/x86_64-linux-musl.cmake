# Static x86-64 Linux build on Debian's musl (packages musl-tools, musl-dev):
#   cmake -S . -B build-musl -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-linux-musl.cmake
# The program is one static executable that runs on any x86-64 Linux and
# starts in a fraction of the time a static glibc one needs.
#
# There is no C++ library built for musl, and the program needs none. C++
# sources are compiled by the system's g++ against musl's C headers and the
# header-only parts of g++'s own (<algorithm>, <array>, <cstdint>,
# <cstring>...), and linked by musl's C compiler driver, which links musl's
# libc and libgcc and nothing of C++: a source that needs libstdc++ (say,
# std::string) does not build. The tests, which do, are run from a usual
# build against this program.

set(TIMTOTIFF_MUSL ON)

find_program(TIMTOTIFF_MUSL_GCC NAMES musl-gcc x86_64-linux-musl-gcc REQUIRED)
set(musl_include /usr/include/x86_64-linux-musl)
if(NOT EXISTS ${musl_include}/stdio.h)
  message(FATAL_ERROR "musl's headers are not in ${musl_include} (install musl-dev)")
endif()

set(CMAKE_C_COMPILER ${TIMTOTIFF_MUSL_GCC})
set(CMAKE_CXX_COMPILER x86_64-linux-gnu-g++)

# g++'s C++ headers for its version, its own headers (stddef.h, the
# intrinsics), and musl's C headers in place of glibc's.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion
  OUTPUT_VARIABLE gxx_version OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
  OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(cxx_include /usr/include/c++/${gxx_version})
set(cxx_config_include /usr/include/x86_64-linux-gnu/c++/${gxx_version})
if(NOT EXISTS ${cxx_include}/algorithm OR NOT EXISTS ${cxx_config_include}/bits/c++config.h)
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} ${gxx_version}: its C++ headers are not in ${cxx_include} and ${cxx_config_include}")
endif()
# musl brings no kernel headers; the system's (linux-libc-dev) serve, put
# where nothing of glibc's comes with them.
set(kernel_include ${CMAKE_BINARY_DIR}/musl-kernel-include)
file(MAKE_DIRECTORY ${kernel_include})
foreach(dir linux asm-generic x86_64-linux-gnu/asm)
  get_filename_component(link ${dir} NAME)
  if(NOT EXISTS ${kernel_include}/${link})
    file(CREATE_LINK /usr/include/${dir} ${kernel_include}/${link} SYMBOLIC)
  endif()
endforeach()
# The C++ headers' configuration was made for glibc and asks its version in
# three places (gets, thread ids); under musl the answer is "older".
set(CMAKE_CXX_FLAGS_INIT
  "-nostdinc -isystem ${cxx_include} -isystem ${cxx_config_include} -isystem ${musl_include} -isystem ${kernel_include} -isystem ${gcc_include} '-D__GLIBC_PREREQ(major,minor)=0'")

set(CMAKE_CXX_LINK_EXECUTABLE
  "${TIMTOTIFF_MUSL_GCC} <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
