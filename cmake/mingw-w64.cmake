# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (POSIX threads, so std::thread and
# std::mutex work as on Linux). Used for the Windows Qt build and, through Qt's own toolchain file,
# for the project's Windows build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TORVANEX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TORVANEX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TORVANEX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TORVANEX_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TORVANEX_MINGW_TRIPLE})
# The libraries built for Windows beside Qt (scripts/build-windows-libs.sh).
if(TORVANEX_WINDOWS_LIBS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TORVANEX_WINDOWS_LIBS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib is linked statically so no zlib1.dll has to ship.
set(ZLIB_USE_STATIC_LIBS ON)

# Test programs run under Wine when CTest runs them.
find_program(TORVANEX_WINE NAMES wine wine64)
if(TORVANEX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TORVANEX_WINE})
endif()
