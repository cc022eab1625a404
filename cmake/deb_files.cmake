# Run by CPack once the files are installed for packaging: adds the files
# that only the .deb carries and cmake --install leaves out. Each entry of
# CPACK_TIMTOTIFF_DEB_FILES is SOURCE=PATH, PATH within the package.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
foreach(entry IN LISTS CPACK_TIMTOTIFF_DEB_FILES)
  string(FIND "${entry}" "=" at REVERSE)
  string(SUBSTRING "${entry}" 0 ${at} source)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${entry}" ${at} -1 path)
  # Copied, not installed: an install here would go below DESTDIR, which
  # CPack points at the same folder.
  set(target "${CPACK_TEMPORARY_DIRECTORY}/${path}")
  get_filename_component(folder "${target}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${source}" "${target}")
  file(CHMOD "${target}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
