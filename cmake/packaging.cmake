# What `cpack` makes from a build: a Debian package on Linux, a zip of the
# programs and their data on Windows.
set(CPACK_PACKAGE_NAME kalven)
set(CPACK_PACKAGE_VENDOR "the KALVEN developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MT-32 music converted for General MIDI devices")
set(CPACK_PACKAGE_CONTACT "the KALVEN developers <kalven@localhost>")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)

if(WIN32)
  # The Windows zip: set by the Windows build.
else()
  set(CPACK_GENERATOR DEB)
endif()

include(CPack)
