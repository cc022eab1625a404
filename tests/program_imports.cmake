# The Windows program loads no library beyond the few it needs: each one
# it imports is loaded, and its start-up run, before the program's own
# console event handler exists. bcrypt.dll, for one, starts a library of the
# host's under Wine, and a Ctrl-C in those milliseconds left runs hanging.
#   cmake -DOBJDUMP=objdump -DPROGRAM=timtotiff.exe -P program_imports.cmake
cmake_policy(SET CMP0057 NEW)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${headers}")
set(allowed advapi32.dll kernel32.dll msvcrt.dll)
set(imported "")
foreach(line IN LISTS lines)
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(TOLOWER "${dll}" dll)
  list(APPEND imported ${dll})
  if(NOT dll IN_LIST allowed)
    message(FATAL_ERROR "${PROGRAM} imports ${dll}; it may import only ${allowed}")
  endif()
endforeach()
if(NOT "kernel32.dll" IN_LIST imported)
  message(FATAL_ERROR "${PROGRAM} shows no import of kernel32.dll: its headers say nothing")
endif()
message(STATUS "${PROGRAM} imports ${imported}")
