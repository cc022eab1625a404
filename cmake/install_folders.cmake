# The folders an install makes go into its manifest after the files, each
# below its parent: "xargs rm -d" of the manifest then takes away all that
# the install made, and no folder that was there before it.
#
# Included twice by the install script: before the files are installed, with
# TIMTOTIFF_INSTALL_FOLDERS naming the folders they go to, it notes which of
# those and of their parents are missing; after, it lists those in the
# manifest.
if(NOT DEFINED timtotiff_made_folders)
  set(timtotiff_made_folders "")
  foreach(folder IN LISTS TIMTOTIFF_INSTALL_FOLDERS)
    if(NOT IS_ABSOLUTE "${folder}")
      set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
    endif()
    cmake_path(NORMAL_PATH folder)
    string(REGEX REPLACE "(.)/$" "\\1" path "${folder}")
    # Listed as the manifest lists the files, without DESTDIR.
    while(NOT IS_DIRECTORY "$ENV{DESTDIR}${path}" AND NOT path STREQUAL "/")
      list(APPEND timtotiff_made_folders "${path}")
      get_filename_component(path "${path}" DIRECTORY)
    endwhile()
  endforeach()
  # In reverse order of names a folder comes before its parent.
  list(REMOVE_DUPLICATES timtotiff_made_folders)
  list(SORT timtotiff_made_folders ORDER DESCENDING)
else()
  foreach(path IN LISTS timtotiff_made_folders)
    if(IS_DIRECTORY "$ENV{DESTDIR}${path}")
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${path}")
    endif()
  endforeach()
  unset(timtotiff_made_folders)
endif()
