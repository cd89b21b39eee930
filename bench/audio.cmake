# SPDX-License-Identifier: GPL-2.0-or-later
# The audio engine alone, for bench/audio.sh, where it is built.
if(TARGET kalven_audio)
  add_executable(audio_render ${CMAKE_CURRENT_LIST_DIR}/audio_render.cpp)
  target_link_libraries(audio_render PRIVATE kalven_audio)
endif()
