# Copies the archive IN to OUT with every symbol it defines for other objects
# renamed to PREFIX<name>; the symbols it only uses (the C library's, the
# sanitizers') keep their names. Run with NM, OBJCOPY, IN, OUT and PREFIX set.
execute_process(COMMAND ${NM} --defined-only --extern-only --format=posix ${IN}
                OUTPUT_VARIABLE _listing RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "prefix_symbols: ${NM} failed on ${IN}")
endif()
string(REPLACE "\n" ";" _lines "${_listing}")
set(_map "")
set(_count 0)
foreach(_line IN LISTS _lines)
  # "<name> <type> [<value> <size>]"; the archive's member headers end in ":".
  if(_line MATCHES "^([^ ]+) [A-Za-z]( |$)")
    string(APPEND _map "${CMAKE_MATCH_1} ${PREFIX}${CMAKE_MATCH_1}\n")
    math(EXPR _count "${_count} + 1")
  endif()
endforeach()
if(_count EQUAL 0)
  message(FATAL_ERROR "prefix_symbols: ${IN} defines no symbol")
endif()
file(WRITE ${OUT}.map "${_map}")
execute_process(COMMAND ${OBJCOPY} --redefine-syms=${OUT}.map ${IN} ${OUT} RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "prefix_symbols: ${OBJCOPY} failed on ${IN}")
endif()
