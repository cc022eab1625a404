# Lists the tests that skipped themselves, each with its reason, from a test
# log: ctest's LastTest.log (ctest runs this after every test run, see
# CTestCustom.cmake in the build folder) or a suite's own output.
#
#   cmake [-DLOG=FILE] [-DEXPECTED=FILE] -P skipped.cmake
#
# LOG defaults to the log of the ctest run in the current folder: while ctest
# runs its post-test commands, the log is still being written under the name
# LastTest.log.tmp, renamed to LastTest.log when ctest ends.
# EXPECTED (default: the file that TIMTOTIFF_EXPECTED_SKIPS names, if any)
# holds the names of the tests this machine cannot run, one a line, each
# optionally followed by "# why"; any other skip is then an error.
#
# A skip reads as GoogleTest writes one:
#   [ RUN      ] Suite.Name
#   file.cpp:12: Skipped
#   the reason
#   [  SKIPPED ] Suite.Name (0 ms)
# or, from a test that is no GoogleTest case (a script; stand_in.cmake), as a
# line of its output in ctest's log that begins "Skipped: " and gives the
# reason; such a test tells ctest it skipped (SKIP_RETURN_CODE 77, or
# SKIP_REGULAR_EXPRESSION), since the log does not say so.

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED LOG)
  set(LOG Testing/Temporary/LastTest.log)
  if(EXISTS ${LOG}.tmp)
    set(LOG ${LOG}.tmp)
  elseif(NOT EXISTS ${LOG})
    return()  # ctest found no test to run
  endif()
endif()
if(NOT DEFINED EXPECTED AND DEFINED ENV{TIMTOTIFF_EXPECTED_SKIPS})
  set(EXPECTED "$ENV{TIMTOTIFF_EXPECTED_SKIPS}")
endif()
if(NOT EXISTS "${LOG}")
  message(FATAL_ERROR "skipped.cmake: no test log ${LOG}")
endif()

# CMake lists split at ";" outside square brackets and take "\" as an
# escape: stand-in bytes keep every line whole and are put back for printing.
string(ASCII 2 lb)
string(ASCII 3 rb)
string(ASCII 4 sc)
string(ASCII 5 bs)
function(restore out text)
  string(REPLACE "${lb}" "[" text "${text}")
  string(REPLACE "${rb}" "]" text "${text}")
  string(REPLACE "${sc}" ";" text "${text}")
  string(REPLACE "${bs}" "\\" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(READ "${LOG}" text)
string(REPLACE "\r" "" text "${text}")
string(REPLACE "\\" "${bs}" text "${text}")
string(REPLACE ";" "${sc}" text "${text}")
string(REPLACE "[" "${lb}" text "${text}")
string(REPLACE "]" "${rb}" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

set(skipped "")
set(reasons "")
set(name "")
set(record "")  # the ctest test whose output this is, in ctest's log
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9]+/[0-9]+ Testing: (.+)$")
    string(REGEX REPLACE "  # GetParam\\(\\) = .*" "" record "${CMAKE_MATCH_1}")
    set(name "")
  elseif(line MATCHES "^Skipped: (.+)$" AND NOT record STREQUAL "")
    if(NOT "${record}" IN_LIST skipped)
      list(APPEND skipped "${record}")
      list(APPEND reasons "${CMAKE_MATCH_1}")
    endif()
  elseif(line MATCHES "^${lb} RUN      ${rb} (.+)$")
    set(name "${CMAKE_MATCH_1}")
    set(reason "")
  elseif(name STREQUAL "")
  elseif(line MATCHES "^${lb}  SKIPPED ${rb} (.+) \\([0-9]+ ms\\)$")
    if(NOT "${CMAKE_MATCH_1}" IN_LIST skipped)
      list(APPEND skipped "${CMAKE_MATCH_1}")
      string(STRIP "${reason}" reason)
      list(APPEND reasons "${reason}")
    endif()
    set(name "")
  elseif(line MATCHES "^${lb}       OK ${rb}|^${lb}  FAILED  ${rb}")
    set(name "")
  elseif(NOT line MATCHES ": Skipped$" AND NOT line STREQUAL "")
    string(APPEND reason " ${line}")
  endif()
endforeach()

set(expected "")
if(DEFINED EXPECTED AND NOT EXPECTED STREQUAL "")
  if(NOT EXISTS "${EXPECTED}")
    message(FATAL_ERROR "skipped.cmake: no list of expected skips ${EXPECTED}")
  endif()
  file(STRINGS "${EXPECTED}" entries)
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "#.*" "" entry "${entry}")
    string(STRIP "${entry}" entry)
    if(NOT entry STREQUAL "")
      string(REPLACE "[" "${lb}" entry "${entry}")
      string(REPLACE "]" "${rb}" entry "${entry}")
      list(APPEND expected "${entry}")
    endif()
  endforeach()
endif()

set(unexpected 0)
if(skipped)
  list(LENGTH skipped count)
  message("Skipped (${count}), and why:")
  foreach(test reason IN ZIP_LISTS skipped reasons)
    restore(shown "${test}: ${reason}")
    if(DEFINED EXPECTED AND NOT EXPECTED STREQUAL "" AND NOT test IN_LIST expected)
      message("  ${shown}   <- not expected to skip here")
      math(EXPR unexpected "${unexpected} + 1")
    else()
      message("  ${shown}")
    endif()
  endforeach()
endif()
if(unexpected GREATER 0)
  message(FATAL_ERROR "${unexpected} test(s) skipped that ${EXPECTED} does not expect to skip")
endif()
