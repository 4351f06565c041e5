# expect_log_lines_in_order(<log variable> <fragment>...): each fragment
# stands in the log after the one before it.
function(expect_log_lines_in_order log_variable)
  set(log "${${log_variable}}")
  set(position 0)
  foreach(expected IN LISTS ARGN)
    string(SUBSTRING "${log}" ${position} -1 rest)
    string(FIND "${rest}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "'${expected}' missing or out of order in the log:\n${log}")
    endif()
    math(EXPR position "${position} + ${at}")
  endforeach()
endfunction()
