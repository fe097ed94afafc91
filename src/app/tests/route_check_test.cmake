# Builds one variant of route_check.cpp in the test tree:
#   -DBUILD_DIR=<tree> -DTARGET=<object target>             the build succeeds
#   -DBUILD_DIR=<tree> -DTARGET=<object target> -DEXPECT=<a|b> it fails, and its
#     errors name every one of the expected texts (so it failed for that reason)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
                OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
if(NOT DEFINED EXPECT)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${TARGET} did not build (status ${_rc}):\n${_out}${_err}")
  endif()
  return()
endif()
if(_rc EQUAL 0)
  message(FATAL_ERROR "${TARGET} built, but it should not have")
endif()
string(REPLACE "|" ";" _texts "${EXPECT}")
foreach(_text IN LISTS _texts)
  string(FIND "${_out}${_err}" "${_text}" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "${TARGET} failed without naming '${_text}':\n${_out}${_err}")
  endif()
endforeach()
