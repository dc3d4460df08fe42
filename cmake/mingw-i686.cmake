# Cross toolchain for 32-bit Windows with mingw-w64 (Debian's i686-w64-mingw32 packages).
# The posix thread model is used so the unit tests can use the standard thread library;
# canto.exe itself links no language runtime at all.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(CANTO_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${CANTO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CANTO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${CANTO_MINGW_PREFIX}-windres)
set(CMAKE_AR ${CANTO_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${CANTO_MINGW_PREFIX}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${CANTO_MINGW_PREFIX}-strip CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${CANTO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
