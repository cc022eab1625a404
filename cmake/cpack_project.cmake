# Read by cpack for each package it makes.

# Every date in a package is the commit's (or, out of a git checkout, the
# changelog's), so that a package made again from the same sources is the
# same file. One given in SOURCE_DATE_EPOCH wins.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_TIMTOTIFF_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_failed ERROR_QUIET)
  if(git_failed OR NOT commit_time MATCHES "^[0-9]+$")
    file(STRINGS "${CPACK_TIMTOTIFF_SOURCE_DIR}/cmake/changelog" signoff REGEX "^ -- ")
    list(GET signoff 0 signoff)
    string(REGEX REPLACE "^ -- [^>]*>  " "" changelog_date "${signoff}")
    execute_process(COMMAND date -d "${changelog_date}" +%s
                    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
endif()

# The musl build's tarball takes the tarball's layout alone: the program, the
# manual, README and licence in one folder named for the release.
if(CPACK_GENERATOR STREQUAL "TGZ" AND CPACK_TIMTOTIFF_TARBALL_NAME)
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build_dir)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${build_dir};timtotiff;tarball;/")
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_TIMTOTIFF_TARBALL_NAME})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()

# The .zip unpacks into one folder named for the release, as the tarball does.
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
