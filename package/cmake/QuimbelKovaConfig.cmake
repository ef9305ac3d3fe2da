# The Quimbel(R) Kova Extensions SDK as a CMake package:
#
#   find_package(QuimbelKova 1.0 CONFIG REQUIRED)
#   target_link_libraries(my_program PRIVATE QuimbelKova::Client)
#
# CMake finds it under <SDK>/lib/cmake/QuimbelKova when CMAKE_PREFIX_PATH (or QuimbelKova_DIR,
# or a HINTS path) names the SDK's folder. The targets:
#
#   QuimbelKova::Client         include/ (QuimbelKovaLib.h, kova_client.h), the GUIDs of
#                               QuimbelKovaLib_i.c compiled into the program, ole32, oleaut32, uuid
#   QuimbelKova::Script         the script companion's QuimbelKovaScriptLib.h and its GUIDs
#                               (ScriptSession from C++, no window needed), ole32, oleaut32
#   QuimbelKova::ExtensionsDll  bin/<arch>/QuimbelKovaExtensions.dll, the component (a COM DLL:
#                               it is loaded, never linked; $<TARGET_FILE:...> gives its path)
#   QuimbelKova::ScriptDll      bin/<arch>/QuimbelKovaScript.dll
#   QuimbelKova::kova           bin/<arch>/kova.exe, the command-line client
#   QuimbelKova::KovaApp        tools/KovaApp.exe, the stand-in Kova application (32-bit)
#
# <arch> is x86 or x64 by the pointer size of the project that asks (CMAKE_SIZEOF_VOID_P). Also
# set: QuimbelKova_ARCH (x86 or x64), QuimbelKova_ROOT_DIR, QuimbelKova_BIN_DIR (bin/<arch>),
# QuimbelKova_TYPELIB_DIR (lib/<arch>, the type libraries) and QuimbelKova_TOOLCHAIN_FILE (the
# MinGW-w64 toolchain file of the SDK, for builds on Linux).
#
# The package serves Windows programs only: a configure for another system is told so at once.
# The project must enable C or C++ before find_package: the GUIDs are compiled in its language.

get_filename_component(QuimbelKova_ROOT_DIR "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(QuimbelKova_TOOLCHAIN_FILE "${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake")

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(QuimbelKova_FOUND FALSE)
  string(CONCAT QuimbelKova_NOT_FOUND_MESSAGE
    "The Quimbel Kova Extensions SDK serves Windows programs, and this project is configured for "
    "${CMAKE_SYSTEM_NAME}. Configure it with a Windows compiler: Visual Studio, a MinGW-w64 on Windows, or on "
    "Linux the SDK's toolchain file, -DCMAKE_TOOLCHAIN_FILE=${QuimbelKova_TOOLCHAIN_FILE} "
    "(-DKOVA_TARGET_ARCH=x86_64 for 64-bit programs).")
  return()
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QuimbelKova_ARCH x64)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(QuimbelKova_ARCH x86)
else()
  set(QuimbelKova_FOUND FALSE)
  set(QuimbelKova_NOT_FOUND_MESSAGE
    "The pointer size of this project is not known: call project() with C or CXX before find_package(QuimbelKova).")
  return()
endif()
set(QuimbelKova_BIN_DIR "${QuimbelKova_ROOT_DIR}/bin/${QuimbelKova_ARCH}")
set(QuimbelKova_TYPELIB_DIR "${QuimbelKova_ROOT_DIR}/lib/${QuimbelKova_ARCH}")
if(NOT EXISTS "${QuimbelKova_BIN_DIR}/QuimbelKovaExtensions.dll")
  set(QuimbelKova_FOUND FALSE)
  string(CONCAT QuimbelKova_NOT_FOUND_MESSAGE
    "This SDK (${QuimbelKova_ROOT_DIR}) holds no ${QuimbelKova_ARCH} build: ${QuimbelKova_BIN_DIR} has no "
    "QuimbelKovaExtensions.dll.")
  return()
endif()

# The GUID sources in the project's language: the C files as they are, or C++ files that include
# them (a .c file is left out of a project that has no C).
if(CMAKE_C_COMPILER_LOADED)
  set(_kova_guids "${QuimbelKova_ROOT_DIR}/include/QuimbelKovaLib_i.c")
  set(_kova_script_guids "${QuimbelKova_ROOT_DIR}/include/QuimbelKovaScriptLib_i.c")
elseif(CMAKE_CXX_COMPILER_LOADED)
  set(_kova_guids "${CMAKE_CURRENT_LIST_DIR}/QuimbelKovaLib_i.cpp")
  set(_kova_script_guids "${CMAKE_CURRENT_LIST_DIR}/QuimbelKovaScriptLib_i.cpp")
else()
  set(QuimbelKova_FOUND FALSE)
  set(QuimbelKova_NOT_FOUND_MESSAGE "Enable C or CXX in project() before find_package(QuimbelKova).")
  return()
endif()

if(NOT TARGET QuimbelKova::Client)
  add_library(QuimbelKova::Client INTERFACE IMPORTED)
  set_target_properties(QuimbelKova::Client PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${QuimbelKova_ROOT_DIR}/include"
    INTERFACE_SOURCES "${_kova_guids}"
    INTERFACE_LINK_LIBRARIES "ole32;oleaut32;uuid")

  add_library(QuimbelKova::Script INTERFACE IMPORTED)
  set_target_properties(QuimbelKova::Script PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${QuimbelKova_ROOT_DIR}/include"
    INTERFACE_SOURCES "${_kova_script_guids}"
    INTERFACE_LINK_LIBRARIES "ole32;oleaut32")

  add_library(QuimbelKova::ExtensionsDll MODULE IMPORTED)
  set_target_properties(QuimbelKova::ExtensionsDll PROPERTIES
    IMPORTED_LOCATION "${QuimbelKova_BIN_DIR}/QuimbelKovaExtensions.dll")
  add_library(QuimbelKova::ScriptDll MODULE IMPORTED)
  set_target_properties(QuimbelKova::ScriptDll PROPERTIES
    IMPORTED_LOCATION "${QuimbelKova_BIN_DIR}/QuimbelKovaScript.dll")
  add_executable(QuimbelKova::kova IMPORTED)
  set_target_properties(QuimbelKova::kova PROPERTIES IMPORTED_LOCATION "${QuimbelKova_BIN_DIR}/kova.exe")
  add_executable(QuimbelKova::KovaApp IMPORTED)
  set_target_properties(QuimbelKova::KovaApp PROPERTIES IMPORTED_LOCATION "${QuimbelKova_ROOT_DIR}/tools/KovaApp.exe")
endif()
unset(_kova_guids)
unset(_kova_script_guids)
