# SPDX-License-Identifier: GPL-2.0-or-later
# The audio engine, where it is built: against FluidSynth's own rendering,
# lengths, levels, every kind it writes, and its failures.
if(TARGET kalven_audio)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(AUDIO_TEST_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
  add_executable(audio_tests ${CMAKE_CURRENT_LIST_DIR}/audio_test.cpp)
  target_link_libraries(audio_tests PRIVATE kalven_audio PkgConfig::AUDIO_TEST_SNDFILE GTest::gtest_main)
  gtest_discover_tests(audio_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 300)
endif()

# kalven-check --write-audio, end to end.
if(TARGET kalven_audio)
  add_test(NAME audio_command_line
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/audio_cli_test.sh $<TARGET_FILE:kalven-check> ${PROJECT_SOURCE_DIR})
endif()
