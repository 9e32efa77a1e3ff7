# Cross-builds the client for 64-bit Windows with Debian's MinGW-w64 compiler,
# the variant with POSIX threads (std::thread and std::mutex need it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOLVA_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOLVA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOLVA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TOLVA_MINGW_PREFIX}-windres)
set(CMAKE_AR ${TOLVA_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TOLVA_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the MinGW sysroot and from the dependencies
# that scripts/build-windows-deps builds for it, never from the Linux system.
set(CMAKE_FIND_ROOT_PATH /usr/${TOLVA_MINGW_PREFIX} ${CMAKE_CURRENT_LIST_DIR}/../build-windows/deps)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Executables run under Wine when a build step or test discovery needs them.
find_program(TOLVA_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TOLVA_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TOLVA_WINE64})
endif()
