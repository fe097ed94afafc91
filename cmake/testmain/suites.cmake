# Registers a GoogleTest binary with CTest one test suite per test: run after
# each build of the binary (cmake -P), it lists the binary's tests and writes
# the add_test calls that CTest includes.
#   -DEXE=<binary> -DNAME=<binary name> -DOUT=<file> -DWORKDIR=<dir>
#   -DTIMEOUT=<seconds per test> [-DLABELS=<a,b>]
# A suite's timeout is its tests' allowances together. Tests disabled in the
# code are listed one by one as disabled, so a run shows them as not run.
execute_process(COMMAND "${EXE}" --gtest_list_tests OUTPUT_VARIABLE _list ERROR_VARIABLE _err
                RESULT_VARIABLE _rc TIMEOUT 60)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${EXE} failed (${_rc}): ${_err}")
endif()

set(_out "")
set(_suite "")
set(_suites "")
# Parameter comments ("  # GetParam() = ...") may hold any character; names
# hold none that a CMake list minds.
string(REGEX REPLACE "  #[^\n]*" "" _list "${_list}")
string(REPLACE "\n" ";" _lines "${_list}")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^([^ ]+)\\.$")
    set(_suite "${CMAKE_MATCH_1}")
    list(APPEND _suites "${_suite}")
    set(_count_${_suite} 0)
  elseif(_line MATCHES "^  ([^ ]+)" AND NOT _suite STREQUAL "")
    set(_test "${CMAKE_MATCH_1}")
    if(_suite MATCHES "^DISABLED_|/DISABLED_" OR _test MATCHES "^DISABLED_")
      string(APPEND _out
             "add_test([=[${_suite}.${_test}]=] \"${EXE}\" [==[--gtest_filter=${_suite}.${_test}]==] --gtest_also_run_disabled_tests)\n"
             "set_tests_properties([=[${_suite}.${_test}]=] PROPERTIES DISABLED TRUE)\n")
    else()
      math(EXPR _count_${_suite} "${_count_${_suite}} + 1")
    endif()
  endif()
endforeach()

set(_props "WORKING_DIRECTORY [==[${WORKDIR}]==] SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
if(LABELS)
  string(REPLACE "," ";" LABELS "${LABELS}")
  string(APPEND _props " LABELS [==[${LABELS}]==]")
endif()
# Known long suites start first (see costs.txt).
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/costs.txt" _costs REGEX "^[^#]")
foreach(_suite IN LISTS _suites)
  if(_count_${_suite} EQUAL 0)
    continue()
  endif()
  math(EXPR _timeout "${TIMEOUT} * ${_count_${_suite}}")
  set(_test_name "${NAME}:${_suite}")
  set(_cost "")
  foreach(_line IN LISTS _costs)
    if(_line MATCHES "^([^ ]+) ([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL _test_name)
      set(_cost " COST ${CMAKE_MATCH_2}")
    endif()
  endforeach()
  string(APPEND _out
         "add_test([=[${_test_name}]=] \"${EXE}\" [==[--gtest_filter=${_suite}.*]==])\n"
         "set_tests_properties([=[${_test_name}]=] PROPERTIES ${_props} TIMEOUT ${_timeout}${_cost})\n")
endforeach()
file(WRITE "${OUT}" "${_out}")
