# Helpers shared by every component.

# zuvfe_library(<name> SOURCES ... [DEPS ...] [PUBLIC_INCLUDE dir])
# Declares a static library whose headers are included as <name/...> from src/.
function(zuvfe_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;INCLUDE" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src ${A_INCLUDE})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# zuvfe_test(<name> SOURCES ... [DEPS ...] [LABELS ...])
# One GoogleTest executable, registered with CTest test by test.
function(zuvfe_test name)
  if(NOT ZUVFE_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  include(GoogleTest)
  set(_props TIMEOUT ${A_TIMEOUT}
      ENVIRONMENT "ZUVFE_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZUVFE_DEPS=${ZUVFE_DEPS};ZUVFE_BUILD_DIR=${CMAKE_BINARY_DIR};${A_ENV}")
  if(A_LABELS)
    list(APPEND _props LABELS "${A_LABELS}")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    PROPERTIES ${_props}
    DISCOVERY_TIMEOUT 60)
endfunction()

# zuvfe_bench(<name> SOURCES ... [DEPS ...])
function(zuvfe_bench name)
  if(NOT ZUVFE_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
endfunction()
