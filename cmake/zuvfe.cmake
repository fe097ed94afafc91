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
  # The environment is compiled into a small per-binary file read by the entry
  # point: ctest's ENVIRONMENT property does not survive gtest_discover_tests as
  # a list. Only that file holds the checkout's absolute paths, so every other
  # test object is the same in any clone and hits the compiler cache.
  set(_env "ZUVFE_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "ZUVFE_DEPS=${ZUVFE_DEPS}" "ZUVFE_BUILD_DIR=${CMAKE_BINARY_DIR}" ${A_ENV})
  list(JOIN _env "|" _env)
  string(REPLACE "\\" "\\\\" _env "${_env}")
  string(REPLACE "\"" "\\\"" _env "${_env}")
  set(_envfile ${CMAKE_CURRENT_BINARY_DIR}/${name}_env.cpp)
  file(CONFIGURE OUTPUT ${_envfile}
       CONTENT "extern const char* const zuvfe_test_env;\nconst char* const zuvfe_test_env = \"@_env@\";\n" @ONLY)
  add_executable(${name} ${A_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/testmain/test_main.cpp ${_envfile})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock)
  if(ZUVFE_TEST_SOURCE_FLAGS)
    target_compile_options(${name} PRIVATE ${ZUVFE_TEST_SOURCE_FLAGS})
  endif()
  # "zuvfe_test/..." helpers shared by every test (see prerequisite.hpp), found
  # through the components' include folder so no command line changes.
  if(NOT EXISTS ${CMAKE_BINARY_DIR}/include/zuvfe_test)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/include)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/cmake/testmain/zuvfe_test ${CMAKE_BINARY_DIR}/include/zuvfe_test SYMBOLIC)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(ZUVFE_TEST_PER_SUITE)
    # One process per test suite (see suites.cmake): under the sanitizers a
    # process costs about a second to start and end, more than most tests.
    set(_list ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
    list(JOIN A_LABELS "," _labels)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:${name}> -DNAME=${name} -DOUT=${_list}
              -DWORKDIR=${CMAKE_SOURCE_DIR} -DTIMEOUT=${A_TIMEOUT} -DLABELS=${_labels}
              -P ${PROJECT_SOURCE_DIR}/cmake/testmain/suites.cmake
      BYPRODUCTS ${_list}
      VERBATIM)
    set(_include ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake)
    file(WRITE ${_include} "if(EXISTS \"${_list}\")\n  include(\"${_list}\")\nelse()\n"
                           "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
  else()
    include(GoogleTest)
    set(_props TIMEOUT ${A_TIMEOUT})
    if(A_LABELS)
      list(APPEND _props LABELS "${A_LABELS}")
    endif()
    gtest_discover_tests(${name}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      PROPERTIES ${_props}
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# zuvfe_test_program(<name> SOURCES ... [DEPS ...] FOR <test target>)
# A helper program that tests start as a child (not a test itself): built into
# <build>/bin, found there through ZUVFE_BUILD_DIR, and built with the tests.
function(zuvfe_test_program name)
  if(NOT ZUVFE_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "FOR" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  if(A_FOR)
    add_dependencies(${A_FOR} ${name})
  endif()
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

# zuvfe_component(<name> [DEPS ...] [TEST_DEPS ...] [TEST_LABELS ...])
# The usual shape of a libs/<name> component:
#   src/**/*.cpp|*.c      -> static library <name>; its headers are included as
#                            "<name>/<path under src>" (a link under build/include)
#   tests/**/*_test.cpp   -> one GoogleTest executable <name>_tests
# Target names replace '-' by '_' (opus-decoder -> opus_decoder).
function(zuvfe_component name)
  cmake_parse_arguments(A "" "TEST_TIMEOUT" "DEPS;TEST_DEPS;TEST_LABELS;TEST_ENV;EXCLUDE" ${ARGN})
  string(REPLACE "-" "_" target ${name})
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  foreach(_ex ${A_EXCLUDE})
    list(FILTER _src EXCLUDE REGEX "${_ex}")
  endforeach()
  set(_inc ${CMAKE_BINARY_DIR}/include)
  file(MAKE_DIRECTORY ${_inc})
  if(NOT EXISTS ${_inc}/${name})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/src ${_inc}/${name} SYMBOLIC)
  endif()
  if(_src)
    add_library(${target} STATIC ${_src})
    target_include_directories(${target} PUBLIC ${_inc} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${A_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${_inc})
    target_link_libraries(${target} INTERFACE ${A_DEPS})
  endif()
  file(GLOB_RECURSE _fuzz CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  foreach(_f ${_fuzz})
    get_filename_component(_fname ${_f} NAME_WE)
    zuvfe_fuzz(${target}_${_fname} SOURCES ${_f} DEPS ${target}
               CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${_fname})
  endforeach()
  file(GLOB_RECURSE _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(_tests)
    if(NOT A_TEST_TIMEOUT)
      set(A_TEST_TIMEOUT 300)
    endif()
    zuvfe_test(${target}_tests SOURCES ${_tests} DEPS ${target} ${A_TEST_DEPS}
               LABELS ${A_TEST_LABELS} TIMEOUT ${A_TEST_TIMEOUT} ENV ${A_TEST_ENV})
  endif()
endfunction()

# zuvfe_fuzz(<name> SOURCES ... [DEPS ...] [CORPUS dir])
# A libFuzzer target (LLVMFuzzerTestOneInput). With ZUVFE_FUZZ (clang) it links
# libFuzzer; in ordinary builds it links a replay driver and runs as a CTest test
# over the corpus plus a fixed set of generated inputs.
# Components pick these up from fuzz/*_fuzz.cpp, seeds from fuzz/corpus/<file>/.
function(zuvfe_fuzz name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(ZUVFE_FUZZ)
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY ZUVFE_FUZZ_TARGETS "${name}|${A_CORPUS}")
  elseif(ZUVFE_TESTS)
    add_executable(${name}_replay ${A_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz/replay_main.cpp)
    target_link_libraries(${name}_replay PRIVATE ${A_DEPS})
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${A_CORPUS} -runs=3000)
    set_tests_properties(${name}_replay PROPERTIES TIMEOUT 300)
  endif()
endfunction()
