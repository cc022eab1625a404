# The folders an install lists in its manifest (cmake/install_folders.cmake):
# those it made, each before its parent, after the files; none that was
# there before.
#
#   cmake -DSCRIPT=cmake/install_folders.cmake -DWORK=FOLDER -P tests/install_folders.cmake

set(failures 0)
# An install into PREFIX, where BEFORE are the folders that are there first;
# the manifest must end with EXPECTED after the one file it installs.
function(install_into prefix before expected)
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  foreach(folder IN LISTS before)
    file(MAKE_DIRECTORY ${folder})
  endforeach()
  set(CMAKE_INSTALL_PREFIX ${prefix})
  set(TIMTOTIFF_INSTALL_FOLDERS "bin;share/man/man1;share/doc/timtotiff")
  include(${SCRIPT})
  foreach(folder IN LISTS TIMTOTIFF_INSTALL_FOLDERS)
    file(MAKE_DIRECTORY ${prefix}/${folder})
  endforeach()
  set(CMAKE_INSTALL_MANIFEST_FILES ${prefix}/bin/timtotiff)
  include(${SCRIPT})
  set(want ${prefix}/bin/timtotiff ${expected})
  if(NOT CMAKE_INSTALL_MANIFEST_FILES STREQUAL "${want}")
    string(REPLACE ";" "\n  " got "${CMAKE_INSTALL_MANIFEST_FILES}")
    string(REPLACE ";" "\n  " wanted "${want}")
    message("into ${prefix}, the manifest:\n  ${got}\nnot:\n  ${wanted}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

# A prefix as Debian has /usr/local: bin and share/man there, man1 not.
set(p ${WORK}/usr/local)
install_into(${p} "${p}/bin;${p}/share/man" "${p}/share/man/man1;${p}/share/doc/timtotiff;${p}/share/doc")
# A home with a manual folder another install made, and no bin.
set(p ${WORK}/home/.local)
install_into(${p} "${p}/share/man/man1" "${p}/share/doc/timtotiff;${p}/share/doc;${p}/bin")
# A prefix that is not there, nor its parent.
set(p ${WORK}/new/prefix)
install_into(${p} "" "${p}/share/man/man1;${p}/share/man;${p}/share/doc/timtotiff;${p}/share/doc;${p}/share;${p}/bin;${p};${WORK}/new")
# Nothing to make.
set(p ${WORK}/full)
install_into(${p} "${p}/bin;${p}/share/man/man1;${p}/share/doc/timtotiff" "")

file(REMOVE_RECURSE ${WORK})
if(failures)
  message(FATAL_ERROR "${failures} installs listed the wrong folders")
endif()
message("4 installs listed the folders they made")
