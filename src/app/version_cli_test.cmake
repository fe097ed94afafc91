# Runs the binary with argument lists that must not print the banner.
foreach(_args "--VERSION" "-vv" "-v;--tui" "--tui;-v")
  execute_process(COMMAND ${ZUVFE} ${_args} OUTPUT_VARIABLE _out RESULT_VARIABLE _rc ERROR_QUIET)
  if(_out MATCHES "zuvfe 0.9.0" OR _rc EQUAL 0)
    message(FATAL_ERROR "'${_args}' answered like a version flag (status ${_rc}, output '${_out}')")
  endif()
endforeach()
