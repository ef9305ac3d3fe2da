# Cross build for Windows with MinGW-w64 (posix threads). The target architecture is chosen
# here and nowhere else: KOVA_TARGET_ARCH = i686 (the product) or x86_64.
set(KOVA_TARGET_ARCH "i686" CACHE STRING "MinGW-w64 target architecture: i686 or x86_64")
set(_triple "${KOVA_TARGET_ARCH}-w64-mingw32")

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KOVA_TARGET_ARCH})
set(CMAKE_C_COMPILER   ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER  ${_triple}-windres)
set(KOVA_WIDL          ${_triple}-widl CACHE STRING "widl for the target")
set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

if(KOVA_TARGET_ARCH STREQUAL "i686")
  set(KOVA_WINE_LIBDIR /usr/lib/i386-linux-gnu/wine/i386-windows CACHE PATH "Wine's PE libraries (stdole2.tlb)")
  set(KOVA_WINEARCH win32 CACHE STRING "")
else()
  set(KOVA_WINE_LIBDIR /usr/lib/x86_64-linux-gnu/wine/x86_64-windows CACHE PATH "Wine's PE libraries (stdole2.tlb)")
  set(KOVA_WINEARCH win64 CACHE STRING "")
endif()
