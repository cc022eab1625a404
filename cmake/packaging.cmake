# Install layout and packages: a .deb on Linux (cpack -G DEB), a .zip of the
# .exe and its documents in one folder on Windows (cpack -G ZIP), and from the
# musl build, besides its .deb, a .tar.gz of the program and its documents in
# one folder (cpack -G TGZ). Every one holds the pages of docs/ where the
# README's links find them.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# Folders made by an install, and so in the packages, are open to all to read
# whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(WIN32)
  install(TARGETS timtotiff RUNTIME DESTINATION .)
  # Every text file as Notepad reads it on any system: lines ended with
  # CR LF, and UTF-8 with a byte-order mark where it is not plain ASCII.
  string(ASCII 239 187 191 byte_order_mark)
  # The README and the licence, and beside them the pages the README links
  # to; each read again whenever it changes.
  file(GLOB doc_pages RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
  set(TIMTOTIFF_PACKAGE_TEXTS "")
  foreach(text README.md LICENSE ${doc_pages})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${text})
    file(READ ${CMAKE_SOURCE_DIR}/${text} content)
    string(REPLACE "\r\n" "\n" content "${content}")
    string(REPLACE "\n" "\r\n" content "${content}")
    if(NOT content MATCHES "^[\t\r\n -~]*$")
      string(PREPEND content "${byte_order_mark}")
    endif()
    file(WRITE ${CMAKE_BINARY_DIR}/package/${text} "${content}")
    get_filename_component(folder ${text} DIRECTORY)
    if(folder STREQUAL "")
      set(folder .)
    endif()
    install(FILES ${CMAKE_BINARY_DIR}/package/${text} DESTINATION ${folder})
    list(APPEND TIMTOTIFF_PACKAGE_TEXTS ${CMAKE_BINARY_DIR}/package/${text})
  endforeach()
  # Their pictures as they are.
  file(GLOB doc_pictures CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.png)
  install(FILES ${doc_pictures} DESTINATION docs)
  # The Windows manual, in the same form.
  set(manual_source ${CMAKE_SOURCE_DIR}/man/timtotiff-windows.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${manual_source})
  file(READ ${manual_source} manual_text)
  set(TIMTOTIFF_MANUAL ${CMAKE_BINARY_DIR}/timtotiff.txt)
  file(CONFIGURE OUTPUT ${TIMTOTIFF_MANUAL} CONTENT "${byte_order_mark}${manual_text}" @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${TIMTOTIFF_MANUAL} DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME timtotiff-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
else()
  include(GNUInstallDirs)
  # A manifest left by an earlier install as root would stop this one from
  # writing its own; whoever owns the build folder may remove it.
  install(CODE "file(REMOVE \"${CMAKE_BINARY_DIR}/install_manifest.txt\")")
  # The folders it makes are listed in the manifest too (cmake/install_folders.cmake).
  install(CODE "set(TIMTOTIFF_INSTALL_FOLDERS \"${CMAKE_INSTALL_BINDIR};${CMAKE_INSTALL_MANDIR}/man1;${CMAKE_INSTALL_DOCDIR}/docs\")")
  install(SCRIPT cmake/install_folders.cmake)
  # The program as a target where it is this build's own, so that a
  # stripping install (cpack, cmake --install --strip) strips it; the musl
  # program a usual build makes beside it is a file, stripped the same way.
  if(TIMTOTIFF_PROGRAM_TARGET STREQUAL "timtotiff")
    install(TARGETS timtotiff RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  else()
    install(PROGRAMS ${TIMTOTIFF_PROGRAM} DESTINATION ${CMAKE_INSTALL_BINDIR})
    if(CMAKE_STRIP)
      install(CODE "if(CMAKE_INSTALL_DO_STRIP)
                      execute_process(COMMAND \"${CMAKE_STRIP}\"
                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/timtotiff\"
                        COMMAND_ERROR_IS_FATAL ANY)
                    endif()")
    endif()
  endif()
  # The compiler's and libraries' version notes are of no use in a package.
  if(CMAKE_OBJCOPY)
    install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/timtotiff\"
                  COMMAND_ERROR_IS_FATAL ANY)")
  endif()

  # The manual and the changelog as Debian keeps them: gzip -9, no name or time stamp.
  file(STRINGS cmake/changelog changelog_head LIMIT_COUNT 1)
  if(NOT changelog_head MATCHES "^timtotiff \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "cmake/changelog does not begin with version ${PROJECT_VERSION}: ${changelog_head}")
  endif()
  find_program(TIMTOTIFF_GZIP gzip REQUIRED)
  set(man_gz ${CMAKE_BINARY_DIR}/timtotiff.1.gz)
  set(changelog_gz ${CMAKE_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${man_gz}
    COMMAND ${TIMTOTIFF_GZIP} -9nc ${CMAKE_SOURCE_DIR}/man/timtotiff.1 > ${man_gz}
    DEPENDS man/timtotiff.1 VERBATIM)
  add_custom_command(OUTPUT ${changelog_gz}
    COMMAND ${TIMTOTIFF_GZIP} -9nc ${CMAKE_SOURCE_DIR}/cmake/changelog > ${changelog_gz}
    DEPENDS cmake/changelog VERBATIM)
  add_custom_target(package_documents ALL DEPENDS ${man_gz} ${changelog_gz})
  install(FILES ${man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The pages and pictures the README links to, where its links find them.
  file(GLOB doc_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md ${CMAKE_SOURCE_DIR}/docs/*.png)
  install(FILES ${doc_files} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
  install(SCRIPT cmake/install_folders.cmake)

  # What lintian would flag that is meant so, each with the reason.
  set(overrides "")
  if(timtotiff_linked_static)
    string(APPEND overrides
      "# Static on purpose: it starts several times faster than a dynamically linked\n"
      "# C++ program, and most conversions are short. -DTIMTOTIFF_STATIC=OFF links it shared.\n"
      "timtotiff: statically-linked-binary [usr/bin/timtotiff]\n")
  endif()
  string(APPEND overrides
    "# The project has no mailing address yet; it is reached where its sources are.\n"
    "timtotiff: malformed-contact Maintainer *\n"
    "# For the same reason the changelog's sign-off carries an empty address, <>.\n"
    "timtotiff: bogus-mail-host-in-debian-changelog * [usr/share/doc/timtotiff/changelog.gz:*]\n")
  file(WRITE ${CMAKE_BINARY_DIR}/lintian-overrides "${overrides}")
  # The changelog and the overrides are the package's own: cmake --install
  # leaves them out, and CPack adds them to the .deb's files once installed.
  set(CPACK_TIMTOTIFF_DEB_FILES
    "${changelog_gz}=usr/share/doc/timtotiff/changelog.gz"
    "${CMAKE_BINARY_DIR}/lintian-overrides=usr/share/lintian/overrides/timtotiff")

  if(TIMTOTIFF_MUSL)
    # The tarball's own layout, left out of a plain install: one folder of
    # the program and its documents, which cpack -G TGZ alone takes
    # (cmake/cpack_project.cmake).
    install(TARGETS timtotiff RUNTIME DESTINATION . COMPONENT tarball EXCLUDE_FROM_ALL)
    if(CMAKE_OBJCOPY)
      install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/timtotiff\"
                    COMMAND_ERROR_IS_FATAL ANY)" COMPONENT tarball EXCLUDE_FROM_ALL)
    endif()
    install(FILES man/timtotiff.1 README.md LICENSE DESTINATION . COMPONENT tarball EXCLUDE_FROM_ALL)
    install(FILES ${doc_files} DESTINATION docs COMPONENT tarball EXCLUDE_FROM_ALL)
    set(timtotiff_tarball_name timtotiff-${PROJECT_VERSION}-linux-x86_64)
    set(CPACK_GENERATOR DEB TGZ)
  else()
    set(CPACK_GENERATOR DEB)
  endif()
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # A cross build's package is for its target, not for the machine that
  # builds it, in Debian's names for the processors.
  if(CMAKE_CROSSCOMPILING)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^i.86$")
      set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
    elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
      set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
    elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
      set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
    else()
      set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
    endif()
  endif()
endif()

set(CPACK_PACKAGE_NAME timtotiff)
set(CPACK_PACKAGE_VENDOR "The timtotiff Authors")
set(CPACK_PACKAGE_CONTACT "The timtotiff Authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converts TIM images (4, 8, 16 and 24 bit) into uncompressed TIFF files")
# Lines as they stand in the package's description (at most 80 characters).
set(CPACK_PACKAGE_DESCRIPTION
  "TIM is the image format of the textures and sprites of a 1990s game console,\n"
  "met in homebrew projects and in extracted game data. timtotiff converts one\n"
  "TIM file into one uncompressed TIFF file in the current directory: 4- and\n"
  "8-bit images with a colour lookup table and 16-bit images become one 16-bit\n"
  "sample per pixel holding the 15-bit colour, 24-bit images 8-8-8 RGB. Its\n"
  "console messages are Japanese: UTF-8 on a terminal (Shift JIS or EUC-JP when\n"
  "the locale says so), Shift JIS in files and pipes.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# A static program depends on nothing; a shared one on what dpkg-shlibdeps
# (dpkg-dev) finds it linked to.
if(timtotiff_linked_static)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# Packages that hold the same bytes however often and wherever they are made:
# their members in one order, owned by root, with the permissions above
# whatever the umask, and dated from the commit (cmake/cpack_project.cmake).
set(CPACK_TIMTOTIFF_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_TIMTOTIFF_TARBALL_NAME "${timtotiff_tarball_name}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack_project.cmake)
# The .deb's own files added (cmake/deb_files.cmake), then the staged
# folders' permissions set; the archives made again in a fixed order, and
# SHA256SUMS beside the packages.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/deb_files.cmake ${CMAKE_SOURCE_DIR}/cmake/cpack_pre_build.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/cpack_post_build.cmake)
include(CPack)
