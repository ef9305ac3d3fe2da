# Test programs run under Wine in a prefix of the project's own (inside the build directory),
# through CTest's cross-compiling emulator.
set(KOVA_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix of the tests and the demo")
set(KOVA_WINE_EMULATOR ${CMAKE_SOURCE_DIR}/tools/wine/wine-emulator.sh)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KOVA_WINE_EMULATOR} ${KOVA_WINEPREFIX})

# The COST that a test which takes a resource lock gets on top of its own (see below).
set(KOVA_LOCKED_COST 10000)

# kova_add_wine_test(NAME <name> TARGET <target> [RESOURCE_LOCK <lock>...] [TIMEOUT <s>] [COST <n>] [ARGS ...])
# COST orders the tests (CTest starts the costliest it can run first): the long ones are given
# one, so that they run beside the short ones instead of after them. Tests that take a resource
# lock run one after another, so they come before all others (KOVA_LOCKED_COST on top of their
# own): their chain then runs beside the rest instead of after it.
function(kova_add_wine_test)
  cmake_parse_arguments(T "" "NAME;TARGET;TIMEOUT;COST" "RESOURCE_LOCK;ARGS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_TARGET} ${T_ARGS})
  set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED wine_prefix TIMEOUT ${T_TIMEOUT})
  if(T_RESOURCE_LOCK)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  if(NOT T_COST)
    set(T_COST 0)
  endif()
  if(T_RESOURCE_LOCK)
    math(EXPR T_COST "${T_COST} + ${KOVA_LOCKED_COST}")
  endif()
  if(T_COST)
    set_tests_properties(${T_NAME} PROPERTIES COST ${T_COST})
  endif()
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
