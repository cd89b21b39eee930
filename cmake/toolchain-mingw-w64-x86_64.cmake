# SPDX-License-Identifier: GPL-2.0-or-later
# Cross-builds the Windows programs (64-bit, x86-64) on Debian with
# mingw-w64, the POSIX-threads flavour (g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-windows --toolchain cmake/toolchain-mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(kalven_mingw_triple x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${kalven_mingw_triple}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${kalven_mingw_triple}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${kalven_mingw_triple}-windres)

# Libraries and headers come from the Windows tree only; programs (the
# compilers, cpack's zip) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${kalven_mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A header-only library of the build machine serves Windows as well, but its
# package must not put /usr/include on the compiler's path: the C headers
# there are Linux's. So each one is found in a root of its own that holds its
# package files and a link to its headers, and nothing else. A library built
# for Linux (GoogleTest among them) stays out of reach.
set(kalven_host_root ${CMAKE_BINARY_DIR}/host-header-packages)
foreach(entry IN ITEMS "nlohmann_json|nlohmann")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 package)
  list(GET entry 1 headers)
  set(package_dir /usr/share/cmake/${package})
  if(EXISTS ${package_dir} AND EXISTS /usr/include/${headers})
    file(MAKE_DIRECTORY ${kalven_host_root}/usr/share/cmake ${kalven_host_root}/usr/include)
    file(COPY ${package_dir} DESTINATION ${kalven_host_root}/usr/share/cmake)
    file(CREATE_LINK /usr/include/${headers} ${kalven_host_root}/usr/include/${headers} SYMBOLIC)
  endif()
endforeach()
list(APPEND CMAKE_FIND_ROOT_PATH ${kalven_host_root})
