# Packages made by "scripts/dev package" with CPack: a Debian package
# (korvate_<version>_amd64.deb) from a Linux build, a zip with korvate.exe and
# the README from the Windows build.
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
endif()

include(CPack)
