# CMake toolchain file: Windows programs built on Linux with MinGW-w64, 32-bit or 64-bit.
#
#   cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=<SDK>/lib/cmake/QuimbelKova/mingw-w64.cmake
#   cmake -S . -B build64 -DCMAKE_TOOLCHAIN_FILE=<SDK>/lib/cmake/QuimbelKova/mingw-w64.cmake -DKOVA_TARGET_ARCH=x86_64
#
# KOVA_TARGET_ARCH is i686 (32-bit, the default) or x86_64 (64-bit). The compilers are
# <arch>-w64-mingw32-gcc and -g++, in their posix-thread variant (-posix) where it is installed.
# Programs and DLLs link the MinGW runtime in, so they need no MinGW DLLs on the PC they run on.
set(KOVA_TARGET_ARCH "i686" CACHE STRING "MinGW-w64 target architecture: i686 or x86_64")
set_property(CACHE KOVA_TARGET_ARCH PROPERTY STRINGS i686 x86_64)
if(NOT KOVA_TARGET_ARCH MATCHES "^(i686|x86_64)$")
  message(FATAL_ERROR "KOVA_TARGET_ARCH is \"${KOVA_TARGET_ARCH}\": use i686 (32-bit) or x86_64 (64-bit)")
endif()
# The test projects that CMake builds while it configures read this file too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KOVA_TARGET_ARCH)
set(_kova_triple "${KOVA_TARGET_ARCH}-w64-mingw32")

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KOVA_TARGET_ARCH})
foreach(_kova_tool C:gcc CXX:g++)
  string(REPLACE ":" ";" _kova_tool "${_kova_tool}")
  list(GET _kova_tool 0 _kova_language)
  list(GET _kova_tool 1 _kova_program)
  find_program(KOVA_MINGW_${_kova_language}_COMPILER NAMES ${_kova_triple}-${_kova_program}-posix ${_kova_triple}-${_kova_program})
  if(NOT KOVA_MINGW_${_kova_language}_COMPILER)
    message(FATAL_ERROR "${_kova_triple}-${_kova_program} is not installed (Debian and Ubuntu: g++-mingw-w64-${KOVA_TARGET_ARCH}-posix)")
  endif()
  set(CMAKE_${_kova_language}_COMPILER ${KOVA_MINGW_${_kova_language}_COMPILER})
endforeach()
set(CMAKE_RC_COMPILER ${_kova_triple}-windres)

# Libraries and headers come from the MinGW-w64 tree, programs from the build machine. Packages
# (find_package) are looked for in both, so that a package such as QuimbelKova is found where
# CMAKE_PREFIX_PATH or a hint says.
set(CMAKE_FIND_ROOT_PATH /usr/${_kova_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
