# Stands in for a suite this build could not include, reporting it as a
# skipped test with the reason, in the form skipped.cmake reads.
#   cmake -DREASON=text -P stand_in.cmake
message("Skipped: ${REASON}")
