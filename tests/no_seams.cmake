# The program holds none of the seams the tests' build of the platform
# library has (platform/windows/seams.h): its symbols show the file
# handling's own functions, and neither the step hook nor the replaceable
# ReplaceFile.
#   cmake -DNM=nm -DPROGRAM=timtotiff.exe -P no_seams.cmake
execute_process(COMMAND ${NM} ${PROGRAM} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} ${PROGRAM} failed")
endif()
if(NOT symbols MATCHES "files_write_output")
  message(FATAL_ERROR "${PROGRAM} lists none of its own functions: its symbols say nothing")
endif()
foreach(seam files_step_hook files_replace_file files_zero_draws)
  if(symbols MATCHES "${seam}")
    message(FATAL_ERROR "${PROGRAM} holds ${seam}, a seam of the tests' build")
  endif()
endforeach()
