# SPDX-License-Identifier: GPL-2.0-or-later
# What `cpack` makes from a build: a Debian package on Linux, a zip of the
# programs and their data on Windows.
set(CPACK_PACKAGE_NAME kalven)
set(CPACK_PACKAGE_VENDOR "the KALVEN developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MT-32 music converted for General MIDI devices")
set(CPACK_PACKAGE_CONTACT "KALVEN developers <kalven@users.noreply.kalven.org>")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)

if(WIN32)
  # KALVEN-<version>-windows-x86_64.zip: one folder with the programs, the
  # map and its table, the example music and the README side by side, so
  # that KALVEN.exe runs where it is unzipped and finds patchcnv.txt there;
  # the README's pages in doc\ (windows.md among them), so that its links
  # hold; and the page in page\, opened from page\index.html with no console.
  install(TARGETS KALVEN kalven-check RUNTIME DESTINATION .)
  install(FILES data/patchcnv.txt data/patchcnv.md data/example.mid data/example.xmi README.md
          DESTINATION .)
  # The licences beside the programs: what ships under which (copyright.txt,
  # as the Debian package's copyright), and the two GNU licences in full,
  # which on Debian are in /usr/share/common-licenses.
  install(FILES doc/copyright DESTINATION . RENAME copyright.txt)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES /usr/share/common-licenses/LGPL-2.1 DESTINATION . RENAME LGPL-2.1.txt)
  file(GLOB KALVEN_DOC_PAGES ${PROJECT_SOURCE_DIR}/doc/*.md)
  install(FILES ${KALVEN_DOC_PAGES} DESTINATION doc)
  install(DIRECTORY ${KALVEN_PAGE_DIR}/ DESTINATION page OPTIONAL)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME KALVEN-${PROJECT_VERSION}-windows-x86_64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
  # What plays the Standard MIDI files it writes, and the SoundFont for them
  # and for --write-audio.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fluidsynth | timidity, fluid-soundfont-gm")
  set(CPACK_STRIP_FILES ON)
  string(CONCAT CPACK_PACKAGE_DESCRIPTION
      "KALVEN copies a Standard MIDI or XMI file written for the MT-32 and maps every\n"
      "program change through a 128-entry table, so that the music calls up\n"
      "fitting instruments on a General MIDI device. The copy has exactly the length\n"
      "of the source. kalven-check tells what that conversion does to a file, can\n"
      "write the exact copy, and renders the music for General MIDI, as a Standard\n"
      "MIDI file or as sound played by FluidSynth (FLAC, WAV, Ogg, Opus or MP3).\n"
      "The map, its table and example music are in\n"
      "/usr/share/kalven; the same tools in a browser, with no terminal, are\n"
      "/usr/share/kalven/page/index.html.")
  # Depends is worked out from what the programs are linked with.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
