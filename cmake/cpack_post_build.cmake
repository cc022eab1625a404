# Run by cpack after each package it makes, before the package is moved to
# the package folder.

# The tarball and the .zip made again, from the same staged files, the same
# way wherever they are made: members in the order of their names (cpack
# takes the order the file system lists them in), owned by root, dated from
# the commit (cmake/cpack_project.cmake), the permissions that install set.
if(CPACK_GENERATOR MATCHES "^(TGZ|ZIP)$")
  if(CPACK_INCLUDE_TOPLEVEL_DIRECTORY)
    get_filename_component(stage "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
    get_filename_component(members "${CPACK_TEMPORARY_DIRECTORY}" NAME)
  else()
    set(stage "${CPACK_TEMPORARY_DIRECTORY}")
    file(GLOB members RELATIVE "${stage}" "${stage}/*")
  endif()
  list(SORT members)
  list(GET CPACK_PACKAGE_FILES 0 archive)
  file(REMOVE "${archive}")
  if(CPACK_GENERATOR STREQUAL "TGZ")
    execute_process(
      COMMAND tar --create --file=- --format=gnu --sort=name --owner=0 --group=0 --numeric-owner
              --mtime=@$ENV{SOURCE_DATE_EPOCH} --mode=u+rwX,go+rX,go-w -C "${stage}" -- ${members}
      COMMAND gzip -9n
      OUTPUT_FILE "${archive}" COMMAND_ERROR_IS_FATAL ANY)
  else()
    # zip keeps no owner with -X; its times are local ones, read here in UTC.
    file(GLOB_RECURSE staged LIST_DIRECTORIES true "${stage}/*")
    execute_process(COMMAND touch -h -d @$ENV{SOURCE_DATE_EPOCH} -- ${staged} COMMAND_ERROR_IS_FATAL ANY)
    # Every member named, in the order of names: zip -r would take a
    # folder's in the order the file system lists them.
    file(GLOB_RECURSE named LIST_DIRECTORIES true RELATIVE "${stage}" "${stage}/*")
    list(APPEND named ${members})
    list(REMOVE_DUPLICATES named)
    list(SORT named)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC zip -q -X -9 "${archive}" -- ${named}
                    WORKING_DIRECTORY "${stage}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endif()

# The .deb's three members take their permissions from files cpack wrote
# under the umask; they are given the usual ones (100644) in the archive's
# member headers: eight bytes at 40 into each 60-byte header.
if(CPACK_GENERATOR STREQUAL "DEB")
  foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    set(header 8)  # after "!<arch>\n"
    foreach(member RANGE 2)
      math(EXPR mode_at "${header} + 40")
      math(EXPR size_at "${header} + 48")
      file(READ "${deb}" mode OFFSET ${mode_at} LIMIT 8)
      file(READ "${deb}" size OFFSET ${size_at} LIMIT 10)
      string(STRIP "${size}" size)
      if(NOT mode STREQUAL "100644  ")
        execute_process(COMMAND printf "100644  "
                        COMMAND dd "of=${deb}" bs=1 seek=${mode_at} conv=notrunc status=none
                        COMMAND_ERROR_IS_FATAL ANY)
      endif()
      math(EXPR header "${header} + 60 + ${size} + ${size} % 2")
    endforeach()
  endforeach()
endif()

# SHA256SUMS in the package folder: every package there and this one, in
# the form sha256sum -c reads.
file(GLOB packages "${CPACK_PACKAGE_DIRECTORY}/timtotiff*.deb" "${CPACK_PACKAGE_DIRECTORY}/timtotiff-*.tar.gz"
     "${CPACK_PACKAGE_DIRECTORY}/timtotiff-*.zip")
set(sums "")
foreach(package IN LISTS packages CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  file(SHA256 "${package}" "sum_${name}")
  list(APPEND names "${name}")
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
foreach(name IN LISTS names)
  string(APPEND sums "${sum_${name}}  ${name}\n")
endforeach()
file(WRITE "${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS" "${sums}")
