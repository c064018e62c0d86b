# Cross build for 64-bit Windows with the mingw-w64 compilers of the posix thread model
# (std::thread needs it): cmake --preset windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VIZEZU_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VIZEZU_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VIZEZU_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VIZEZU_MINGW_PREFIX}-windres)

# Headers and libraries of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VIZEZU_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test discovery and test runs go through wine when it is installed.
find_program(VIZEZU_WINE NAMES wine64 wine)
if(VIZEZU_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VIZEZU_WINE})
endif()
