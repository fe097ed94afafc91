# Runs the real binary as a user would and checks status, output and errors.
#   -DZUVFE=<binary> -DFLAG=<flag>   the flag prints exactly the banner and succeeds
#   -DZUVFE=<binary>                 other argument lists fail with a "zuvfe: " error
if(DEFINED FLAG)
  execute_process(COMMAND ${ZUVFE} ${FLAG} OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0 OR NOT _out STREQUAL "zuvfe 0.9.0\n" OR NOT _err STREQUAL "")
    message(FATAL_ERROR "'${FLAG}': status ${_rc}, output '${_out}', errors '${_err}'")
  endif()
  return()
endif()
foreach(_args "--VERSION" "-vv" "-v;--tui" "--tui;-v")
  execute_process(COMMAND ${ZUVFE} ${_args} OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc
                  INPUT_FILE /dev/null TIMEOUT 60)
  if(_out MATCHES "zuvfe 0.9.0" OR _rc EQUAL 0 OR NOT _rc MATCHES "^[0-9]+$")
    message(FATAL_ERROR "'${_args}' answered like a version flag or did not end (status ${_rc}, output '${_out}')")
  endif()
  # Libraries may write their own lines first (the display probe does).
  if(NOT _err MATCHES "(^|\n)zuvfe: [^\n]+\n")
    message(FATAL_ERROR "'${_args}' failed without a \"zuvfe: \" error line (errors '${_err}')")
  endif()
endforeach()
