# Configures a copy of the source tree that is no git repository, as a
# newcomer's unpacked or freshly cloned tree is, and fails when a line of
# what it prints begins with "fatal:" (or the configuration fails).
#   -DSOURCE_DIR=<tree> -DDEPS=<ZUVFE_DEPS> -DGENERATOR=<generator>
# The copy goes to the temporary folder, outside the checkout's repository.
set(_tmp /tmp)
if(DEFINED ENV{TMPDIR})
  set(_tmp "$ENV{TMPDIR}")
endif()
string(RANDOM LENGTH 10 _id)
set(WORK_DIR "${_tmp}/zuvfe-clean-configure-${_id}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(COPY "${SOURCE_DIR}/" DESTINATION "${WORK_DIR}/src" PATTERN ".git" EXCLUDE PATTERN "build" EXCLUDE)
execute_process(COMMAND ${CMAKE_COMMAND} -S "${WORK_DIR}/src" -B "${WORK_DIR}/build" -G "${GENERATOR}"
                        "-DZUVFE_DEPS=${DEPS}" -DZUVFE_BENCH=OFF
                OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
file(REMOVE_RECURSE "${WORK_DIR}")
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "the copy did not configure (status ${_rc}):\n${_out}${_err}")
endif()
string(REGEX MATCHALL "(^|\n)fatal:[^\n]*" _fatal "${_out}\n${_err}")
if(_fatal)
  list(JOIN _fatal "" _lines)
  message(FATAL_ERROR "configuring printed:${_lines}")
endif()
