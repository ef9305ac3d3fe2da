# The SDK's own build: the MinGW-w64 toolchain that the SDK ships for its users (the compilers and
# the one choice of target, KOVA_TARGET_ARCH = i686, the product, or x86_64), plus widl and Wine's
# files for the type libraries and the tests.
include(${CMAKE_CURRENT_LIST_DIR}/../package/cmake/mingw-w64.cmake)

set(KOVA_WIDL ${_kova_triple}-widl CACHE STRING "widl for the target")
if(KOVA_TARGET_ARCH STREQUAL "i686")
  set(KOVA_WINE_LIBDIR /usr/lib/i386-linux-gnu/wine/i386-windows CACHE PATH "Wine's PE libraries (stdole2.tlb)")
  set(KOVA_WINEARCH win32 CACHE STRING "")
else()
  set(KOVA_WINE_LIBDIR /usr/lib/x86_64-linux-gnu/wine/x86_64-windows CACHE PATH "Wine's PE libraries (stdole2.tlb)")
  set(KOVA_WINEARCH win64 CACHE STRING "")
endif()
