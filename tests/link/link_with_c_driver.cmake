# Links object files with the C compiler driver alone. Nothing of the C++
# runtime library is on that link line, so anything the objects still need
# from it (operator new, a std::string member, unwinding) is an undefined
# reference and the test fails, listing them.
#
#   cmake -DCC=gcc -DFLAGS=-static -DOBJECTS=a.o|b.o -DOUTPUT=prog -P link_with_c_driver.cmake
#
# Lists are given with '|' between their items. With EXAMPLE and REFERENCE
# set, OUTPUT is a whole timtotiff: it is run without an argument (usage,
# status 1), then converts EXAMPLE, and its TIFF must be byte for byte the one
# the REFERENCE program writes. EMULATOR runs both when they are not host
# programs.
foreach(var CC OBJECTS OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" objects "${OBJECTS}")
string(REPLACE "|" ";" flags "${FLAGS}")
string(REPLACE "|" ";" emulator "${EMULATOR}")

file(REMOVE "${OUTPUT}")
execute_process(COMMAND ${CC} ${flags} -o ${OUTPUT} ${objects}
  RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The objects do not link with ${CC} and no C++ library:\n${log}")
endif()
string(JOIN " " shown ${CC} ${flags})
message(STATUS "Linked ${OUTPUT} with ${shown}")

if(NOT DEFINED EXAMPLE)
  return()
endif()

execute_process(COMMAND ${emulator} ${OUTPUT} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 1 OR NOT out MATCHES "<Sourcefile\\[\\.TIM\\]>")
  message(FATAL_ERROR "Run without an argument: status ${status} (not 1), output:\n${out}${err}")
endif()

# A relative name: the program takes an absolute one for a request for help.
get_filename_component(stem "${EXAMPLE}" NAME_WE)
string(TOUPPER "${stem}.TIF" tiff)
foreach(program OUTPUT REFERENCE)
  set(dir "${OUTPUT}.run/${program}")
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  file(RELATIVE_PATH argument "${dir}" "${EXAMPLE}")
  execute_process(COMMAND ${emulator} ${${program}} ${argument} WORKING_DIRECTORY "${dir}"
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT EXISTS "${dir}/${tiff}")
    message(FATAL_ERROR "${${program}} ${argument}: status ${status}, no ${tiff}\n${err}")
  endif()
endforeach()
file(SHA256 "${OUTPUT}.run/OUTPUT/${tiff}" linked)
file(SHA256 "${OUTPUT}.run/REFERENCE/${tiff}" reference)
if(NOT linked STREQUAL reference)
  message(FATAL_ERROR "${tiff} differs between ${OUTPUT} and ${REFERENCE}")
endif()
file(REMOVE_RECURSE "${OUTPUT}.run")
