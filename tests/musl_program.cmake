# The build's timtotiff is the static musl program its sub-build made, not
# the glibc one: static glibc's start-up reads GLIBC_TUNABLES in every
# program, musl's has no such name.
#   cmake -DPROGRAM=build/timtotiff -DGLIBC_PROGRAM=build/timtotiff-glibc -P musl_program.cmake
foreach(program ${PROGRAM} ${GLIBC_PROGRAM})
  if(NOT EXISTS ${program})
    message(FATAL_ERROR "${program} is not there")
  endif()
endforeach()
file(STRINGS ${PROGRAM} marks REGEX "GLIBC_TUNABLES")
if(marks)
  message(FATAL_ERROR "${PROGRAM} holds glibc's start-up: it is not the musl program")
endif()
# The mark is one glibc's program does hold, or its absence would prove nothing.
file(STRINGS ${GLIBC_PROGRAM} marks REGEX "GLIBC_TUNABLES")
if(NOT marks)
  message(FATAL_ERROR "${GLIBC_PROGRAM} holds no GLIBC_TUNABLES: the check has nothing to tell the programs apart by")
endif()
message(STATUS "${PROGRAM} is the musl program")
