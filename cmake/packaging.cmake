# Packages made by "scripts/dev package" with CPack: a Debian package
# (korvate_<version>_amd64.deb) from a Linux build, a zip with korvate.exe, the
# README and the LICENSE from the Windows build.
set(CPACK_PACKAGE_NAME korvate)
set(CPACK_PACKAGE_VENDOR "The KORVATE project")
set(CPACK_PACKAGE_CONTACT "The KORVATE project <korvate@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "check, report on and repack the memo files of dBASE tables")
set(CPACK_PACKAGE_DESCRIPTION
    "KORVATE checks every memo pointer of a dBASE or FoxPro table (.DBF) against its memo file\n(.DBT or .FPT), reports damaged memos and wasted space, and can write a fresh, compact memo\nfile, optionally in another memo format or block size.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME korvate-${PROJECT_VERSION}-windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # korvate_<version>_<architecture>.deb
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # libc6, libstdc++6, ... from the binary

  # The licence at /usr/share/doc/korvate/copyright, in Debian's machine-readable
  # format (Debian calls the MIT licence "Expat"), made from LICENSE: its
  # copyright line, and the licence text behind it with every line indented by
  # one space and every empty line a lone ".".
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE korvate_licence)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" korvate_line "${korvate_licence}")
  set(korvate_holder "${CMAKE_MATCH_1}")
  string(FIND "${korvate_licence}" "Permission is hereby granted" korvate_at)
  if(korvate_holder STREQUAL "" OR korvate_at EQUAL -1)
    message(FATAL_ERROR "LICENSE lacks its copyright line or its permission text")
  endif()
  string(SUBSTRING "${korvate_licence}" ${korvate_at} -1 korvate_text)
  string(STRIP "${korvate_text}" korvate_text)
  string(REPLACE "\n\n" "\n.\n" korvate_text "${korvate_text}")
  string(REPLACE "\n" "\n " korvate_text "${korvate_text}")
  file(WRITE ${PROJECT_BINARY_DIR}/copyright
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: korvate\n"
       "\n"
       "Files: *\n"
       "Copyright: ${korvate_holder}\n"
       "License: Expat\n"
       " ${korvate_text}\n")
  install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

include(CPack)
